/*
 * Reads small plugin text files whole or not at all, testing for links, size and encoding in that
 * order.
 */
#include "files/detail_files.hpp"

#include <sys/stat.h>

#include "base/unicode.hpp"
#include "files/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {

std::expected<std::string, std::string> read_bounded_detail_file(const std::filesystem::path& path) {
  if (auto refused = refuse_linked_path(path); !refused) return std::unexpected(refused.error());
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  // The limit itself is allowed: 1048576 bytes pass, 1048577 are refused.
  if (static_cast<std::size_t>(info.st_size) > kMaxDetailFileBytes) {
    return std::unexpected(std::string(kDetailFileTooLarge));
  }
  auto bytes = read_regular_file_prefix(path, kMaxDetailFileBytes, os_error_text(EISDIR));
  if (!bytes) return bytes;
  // A file that grew between the size test and the read is still bounded.
  if (bytes->size() > kMaxDetailFileBytes) return std::unexpected(std::string(kDetailFileTooLarge));
  // Invalid text is refused as a whole rather than repaired, so callers can rely on UTF-8.
  if (!is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

std::expected<std::vector<std::string>, std::string> collect_plugin_detail_files(
    const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  for (const auto& path : paths) {
    auto text = read_bounded_detail_file(path);
    // Texts already read are dropped, so a caller gets either one text per path, at the same
    // index, or only the error.
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace kiv
