#pragma once

// Pixel sizes read from file headers only: images (PSD, PNG, JPEG, GIF, WebP) and the
// video track of an ISO base media file (MP4, QuickTime). Every failure gives none.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kiv {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

std::optional<PixelSize> read_image_dimensions(const std::filesystem::path& path);

// At most this many box headers are read per file.
inline constexpr unsigned kVideoBoxHeaderBudget = 4096;

std::optional<PixelSize> read_video_dimensions(const std::filesystem::path& path);

}  // namespace kiv
