#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kiv {

// Accepts an id that becomes one file or folder name: after trimming White_Space,
// one or more of [A-Za-z0-9._-], neither "." nor "..". Returns the trimmed text, or
// label + " contains an unsafe path segment.".
std::expected<std::string, std::string> validate_path_segment(std::string_view value, std::string_view label);

}  // namespace kiv
