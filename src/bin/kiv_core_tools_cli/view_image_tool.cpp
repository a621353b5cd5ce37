/*
 * Loads the requested image files and returns them as prepared items in one JSON result. Each path
 * passes the same steps in order: NUL check, status, size limit, read, preparation. The first
 * failure ends the call with an error for that path, and images already prepared are discarded. On
 * success the first image is also given at the top level, beside the full list.
 */
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "error_result.hpp"
#include "file_system.hpp"
#include "image_prepare.hpp"
#include "io_error_text.hpp"
#include "tools.hpp"
#include "unicode_text.hpp"

namespace kiv::tools_cli {
namespace {

constexpr std::size_t kMaxImagesPerCall = 4;
constexpr std::uint64_t kMaxImageFileBytes = 20ull * 1024 * 1024;

// Entries of "paths" that are not strings are skipped. "path" is looked at only if that leaves
// nothing, so the two are not combined.
std::vector<std::string> requested_paths(const JsonValue& arguments) {
  std::vector<std::string> paths;
  if (const JsonValue* list = json_member(arguments, "paths"); list != nullptr && list->as_array() != nullptr) {
    for (const JsonValue& entry : *list->as_array()) {
      if (const auto* text = entry.as_string()) paths.push_back(*text);
    }
  }
  if (paths.empty()) {
    if (const auto* single = json_string_member(arguments, "path")) paths.push_back(*single);
  }
  return paths;
}

// The MIME type that the end of the lower-cased path suggests.
std::string_view mime_type_for_path(const std::string& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEndings = {{
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
  }};
  // Lower-casing first lets "A.JPG" match ".jpg". A path with none of these endings is reported as
  // PNG.
  const std::string lowered = unicode_lowercase(path);
  for (const auto& [ending, mime_type] : kEndings) {
    if (lowered.ends_with(ending)) return mime_type;
  }
  return "image/png";
}

std::string read_failure_message(const std::string& path, const std::string& description) {
  return "failed to read image '" + path + "': " + description;
}

}  // namespace

JsonValue view_image_tool(const JsonValue& arguments) {
  const std::vector<std::string> paths = requested_paths(arguments);
  if (paths.empty()) return cli_error_result(kInvalidToolArguments, "path or paths is required");
  if (paths.size() > kMaxImagesPerCall) {
    return cli_error_result(kTooManyImages, "view_image accepts at most 4 paths per call.");
  }
  JsonValue::Array images;
  for (const std::string& path : paths) {
    // c_str() would end at the NUL, and stat would then examine a different, shorter path.
    if (path_has_nul(path)) return cli_error_result(kFileNotFound, read_failure_message(path, kNulInPathText));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      return cli_error_result(kFileNotFound, read_failure_message(path, os_error_text(errno)));
    }
    // Tested before reading so that a huge file is not loaded. A file of exactly 20 * 1024 * 1024
    // = 20971520 bytes still passes.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxImageFileBytes) {
      return cli_error_result(kFileTooLarge, "'" + path + "' is too large to view.");
    }
    // The limit is handed over again because the file may have grown since stat.
    const auto bytes = read_file_bytes(path, kMaxImageFileBytes);
    if (!bytes) return cli_error_result(kFileReadFailed, read_failure_message(path, bytes.error()));
    images.push_back(prepare_view_image_item(*bytes, path, mime_type_for_path(path)));
  }
  JsonValue::Object result;
  result["ok"] = true;
  // There is at least one image here, since the path list was not empty and every pass either
  // appended one or returned. Both members must be copied before `images` is moved from below.
  result["path"] = *json_string_member(images.front(), "path");
  result["image_url"] = *json_string_member(images.front(), "image_url");
  result["images"] = std::move(images);
  return result;
}

}  // namespace kiv::tools_cli
