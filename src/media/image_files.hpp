#pragma once

// Small operations on image files named by path: the content-type table, the test for an
// image path relative to a folder, such an image as a data URL, and the preview image entry
// the page shows for it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

// "image/png", "image/jpeg", "image/gif", "image/webp" or "image/svg+xml" by extension,
// else "application/octet-stream".
std::string image_mime_type_for_path(const std::filesystem::path& path);

// A trimmed, non-empty relative path of ordinary names (no leading "." component, no "..")
// ending in png, jpg, jpeg, gif, webp or svg.
bool is_relative_image_path(std::string_view text);

// "data:<type>;base64,<bytes>" of <folder>/<text as written> when the text passes
// is_relative_image_path and names a regular file (links are not); never fails.
std::optional<std::string> read_relative_image_data_url(const std::filesystem::path& folder, std::string_view text);

// {"animated", "dataUrl", "mimeType", "path"} of the image <folder>/<text>: `path` the text as
// given, `animated` true for a "gif" extension in any case; none when the data URL is none.
std::optional<Json> clipboard_image_entry_json(const std::filesystem::path& folder, std::string_view text);

}  // namespace kiv
