#pragma once

// The page's unchanging files (scripts, styles, fonts, images) as the development host
// sends them: as stored, Brotli bytes with "Content-Encoding: br", to a client that accepts
// Brotli; otherwise decompressed, once per file, and kept for every later answer.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "context/embedded_assets.hpp"

namespace kiv {

struct PlainPageFile {
  std::string bytes;
  std::string content_type;
};

class StoredPageFiles {
 public:
  // The file decompressed, with its content type; none when its stored bytes are not Brotli.
  std::shared_ptr<const PlainPageFile> plain(const EmbeddedAsset& file);

 private:
  std::mutex mutex_;
  std::map<std::string_view, std::shared_ptr<const PlainPageFile>> plain_;
};

// Whether an Accept-Encoding value lets the answer be Brotli ("br" listed without q=0).
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace kiv
