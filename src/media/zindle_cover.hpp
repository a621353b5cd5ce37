#pragma once

// The cover image the Zindle installer caches in an installed Skill folder as
// .kiv-zindle-cover.<png|jpg|gif|webp>.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::size_t kZindleCoverMaxBytes = 8 * 1024 * 1024;

// False, writing nothing, for empty or oversized bytes or bytes that are not PNG, JPEG,
// GIF or WebP; otherwise replaces any cached cover with these bytes and gives true.
// Failure: "failed to cache Zindle cover {path}: {error}".
std::expected<bool, std::string> sniff_image_bytes(const std::filesystem::path& folder, std::string_view bytes);

}  // namespace kiv
