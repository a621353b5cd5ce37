/*
 * Judges from its text alone whether a path names an image below a folder, and turns such a file
 * into a data URL or a JSON entry. The path test runs before the disk is touched, and the content
 * type follows the extension, not the bytes.
 */
#include "media/image_files.hpp"

#include <sys/stat.h>

#include <array>
#include <algorithm>

#include "base/base64.hpp"
#include "base/path_components.hpp"
#include "base/unicode.hpp"
#include "files/file_io.hpp"

namespace kiv {

std::string image_mime_type_for_path(const std::filesystem::path& path) {
  const std::string extension = lower_extension(path);
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  if (extension == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

bool is_relative_image_path(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed.starts_with('/')) return false;
  if (trimmed == "." || trimmed.starts_with("./")) return false;
  const std::filesystem::path path(trimmed);
  // A ".." component could lead out of the folder that the path is later joined to.
  if (has_parent_component(path)) return false;
  static constexpr std::array<std::string_view, 6> kImageExtensions = {"png", "jpg", "jpeg", "gif", "webp", "svg"};
  return std::ranges::find(kImageExtensions, lower_extension(path)) != kImageExtensions.end();
}

std::optional<std::string> read_relative_image_data_url(const std::filesystem::path& folder, std::string_view text) {
  if (!is_relative_image_path(text)) return std::nullopt;
  // Joins the text untrimmed, although the test looked at a trimmed copy, so spaces around it
  // count as part of the file name.
  const auto path = folder / std::filesystem::path(text);
  struct stat info {};
  // lstat describes the entry itself, so a symbolic link as the last component is refused; stat
  // would follow it to its target.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto bytes = read_file_if_exists(path);
  // The result is nested, and both levels must hold a value before the bytes can be taken.
  if (!bytes || !*bytes) return std::nullopt;
  return "data:" + image_mime_type_for_path(std::filesystem::path(text)) + ";base64," + base64_encode(**bytes);
}

std::optional<Json> clipboard_image_entry_json(const std::filesystem::path& folder, std::string_view text) {
  auto data_url = read_relative_image_data_url(folder, text);
  if (!data_url) return std::nullopt;
  const std::filesystem::path path(text);
  return Json{{"animated", lower_extension(path) == "gif"},
              {"dataUrl", std::move(*data_url)},
              {"mimeType", image_mime_type_for_path(path)},
              {"path", std::string(text)}};
}

}  // namespace kiv
