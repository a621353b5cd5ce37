#pragma once

#include <optional>
#include <string>

#include "picture.hpp"

namespace kiv::tools_cli {

inline constexpr int kViewImageJpegQuality = 75;

// A baseline JPEG with a JFIF 1.02 header (1:1, no unit, no thumbnail), the
// example tables scaled for the quality, YCbCr without subsampling for RGB and
// one component for grey; nothing when the encoder fails.
std::optional<std::string> encode_jpeg(const Picture& picture);

}  // namespace kiv::tools_cli
