#pragma once

// The cover image the Zindle installer caches in an installed Skill folder as
// .kiv-zindle-cover.<png|jpg|gif|webp>, written by sniff_image_bytes (media/cover_cache.hpp).
#include <cstddef>

#include "media/cover_cache.hpp"

namespace kiv {

inline constexpr std::size_t kZindleCoverMaxBytes = 8 * 1024 * 1024;

}  // namespace kiv
