/*
 * Holds the default frame background and checks a frame's sides and area against fixed limits.
 */
#include "base/frame_limits.hpp"

namespace kiv {
namespace {

constexpr std::uint32_t kMaxFrameSide = 16384;
constexpr std::uint64_t kMaxFramePixels = 16777216;

}  // namespace

std::string_view default_frame_background() { return "#FFFFFF"; }

std::expected<void, std::string> check_frame_dimensions(std::uint32_t width, std::uint32_t height) {
  const bool sides_fit = width >= 1 && width <= kMaxFrameSide && height >= 1 && height <= kMaxFrameSide;
  // The area limit binds separately from the sides: 16384 by 1024 just passes, 16384 by 1025
  // fails.
  if (!sides_fit || std::uint64_t{width} * height > kMaxFramePixels) {
    return std::unexpected("Dimensions must be 1\u201316384 with at most 16777216 pixels");
  }
  return {};
}

}  // namespace kiv
