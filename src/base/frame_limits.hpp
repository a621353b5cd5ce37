#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kiv {

// The background of a storyboard frame that names none.
std::string_view default_frame_background();

// 1 to 16384 on each side and at most 16777216 pixels, else
// "Dimensions must be 1–16384 with at most 16777216 pixels".
std::expected<void, std::string> check_frame_dimensions(std::uint32_t width, std::uint32_t height);

}  // namespace kiv
