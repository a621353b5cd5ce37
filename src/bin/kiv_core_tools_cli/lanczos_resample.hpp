#pragma once

#include <cstdint>

#include "picture.hpp"

namespace kiv::tools_cli {

// The picture resampled to the given size with a Lanczos3 filter, one axis
// after the other; when shrinking, the filter widens by the reduction factor
// so every source pixel contributes.
Picture resample_lanczos3(const Picture& source, std::uint32_t width, std::uint32_t height);

}  // namespace kiv::tools_cli
