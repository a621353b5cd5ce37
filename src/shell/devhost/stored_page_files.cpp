/*
 * Decompresses a file when it is first asked for and keeps the result under the file's key, and
 * reads an Accept-Encoding value to tell whether Brotli may be sent.
 */
#include "shell/devhost/stored_page_files.hpp"

#include "base/ascii_case.hpp"
#include "base/unicode.hpp"
#include "context/page_server.hpp"

namespace kiv {

std::shared_ptr<const PlainPageFile> StoredPageFiles::plain(const EmbeddedAsset& file) {
  // Held through the decompression, so two requests for one file cannot both do the work.
  const std::lock_guard lock(mutex_);
  // The map's keys are views, so the key's text must outlive this object. A failed decompression
  // leaves the new entry null, and the next call tries again.
  auto& kept = plain_[file.key];
  if (!kept) {
    auto bytes = brotli_decompress(file.brotli);
    if (!bytes) return nullptr;
    // Worked out before the bytes are moved away in the next statement. The key must not be empty,
    // since its first character is dropped.
    const std::string content_type = page_content_type(*bytes, file.key.substr(1));
    kept = std::make_shared<const PlainPageFile>(PlainPageFile{std::move(*bytes), content_type});
  }
  return kept;
}

bool accepts_brotli(std::string_view accept_encoding) {
  // Each listed coding is a name with optional parameters: "br", "br;q=0.5", "gzip, br".
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto semicolon = item.find(';');
    if (!equals_ignoring_ascii_case(trim_white_space(item.substr(0, semicolon)), "br")) continue;
    if (semicolon == std::string_view::npos) return true;
    // A weight of zero ("q=0", "q=0.000") refuses the coding.
    const auto weight = trim_white_space(item.substr(semicolon + 1));
    // The first "br" item decides: "q=0.5" has a 5 after the prefix and accepts, and so does a
    // parameter that does not start with "q=".
    return !(weight.starts_with("q=") && weight.find_first_not_of("0.", 2) == std::string_view::npos);
  }
  return false;
}

}  // namespace kiv
