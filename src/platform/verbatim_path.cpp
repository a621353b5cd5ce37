/*
 * Rewrites a Windows extended-length path by its leading characters.
 */
#include "platform/verbatim_path.hpp"

#include <string>

#include "base/unicode.hpp"

namespace kiv {

std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path) {
  const std::string text = decode_utf8_lossy(path.native());
  // Tested first, because this prefix also starts with the shorter one below.
  if (text.starts_with(R"(\\?\UNC\)")) return std::filesystem::path(R"(\\)" + text.substr(8));
  if (text.starts_with(R"(\\?\)")) return std::filesystem::path(text.substr(4));
  return path;
}

}  // namespace kiv
