#pragma once

// The page's files, stored Brotli-compressed in the program, with the script hashes that
// the page server adds to the content security policy.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

struct EmbeddedAsset {
  std::string_view key;      // "/index.html": path below the page folder with a leading "/"
  std::string_view brotli;   // the file as a Brotli stream
};

// One policy source: "'sha256-" + Base64 of the digest + "'", for a script or a style.
struct CspHash {
  enum class Kind { script, style } kind;
  std::string_view source;
};

struct PageHashes {
  std::string_view key;  // an HTML document
  std::span<const CspHash> hashes;  // one per inline script of that document
};

class EmbeddedPageAssets {
 public:
  EmbeddedPageAssets(std::span<const EmbeddedAsset> files, std::span<const CspHash> global_hashes,
                     std::span<const PageHashes> page_hashes)
      : files_(files), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

  // The stored file under a key, or none.
  const EmbeddedAsset* find(std::string_view key) const;
  // The hashes for all pages followed by those of the document under the key.
  std::vector<CspHash> hashes(std::string_view key) const;

  std::span<const EmbeddedAsset> files() const { return files_; }

 private:
  std::span<const EmbeddedAsset> files_;
  std::span<const CspHash> global_hashes_;
  std::span<const PageHashes> page_hashes_;
};

// Decompresses a Brotli stream; none when it is not one.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace kiv
