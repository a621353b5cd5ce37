#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "overwrite_buffer.hpp"

namespace kiv::tools_cli {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The size a picture of a stored size is shown at. Given one, the JPEG decoder decodes at
// the smallest of its reduced scales (1/8, 1/4, 1/2) still at least that large on both
// sides, at a fraction of the cost of a full decode; the other decoders ignore it.
using ShownSize = PictureSize (*)(PictureSize stored);

// A decoded still picture, reduced to what JPEG holds: 8-bit samples, grey
// (1 channel) or RGB (3 channels), rows top to bottom without padding. Alpha
// is dropped without blending, as the picture is shown as stored.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The file's own size, larger than width and height after a reduced decode.
  PictureSize stored;
  int channels = 0;
  // Sized by the decoder and written in full by it; resizing does not zero-fill.
  OverwriteVector<std::uint8_t> pixels;
};

// Decoding stops before any pixel when the decoded layout of the file would
// take more than this many bytes.
inline constexpr std::uint64_t kViewImageDecodeLimit = 512ull * 1024 * 1024;

inline bool fits_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  // 32-bit sides times at most 8 bytes cannot overflow 64 bits.
  return width * height * bytes_per_pixel <= kViewImageDecodeLimit;
}

// The picture of a PNG, JPEG, GIF (first frame) or WebP (first frame) file,
// recognised by its leading bytes; nothing for any other or damaged content.
std::optional<Picture> decode_picture(std::string_view bytes, ShownSize shown = nullptr);

std::optional<Picture> decode_png(std::string_view bytes);
std::optional<Picture> decode_jpeg(std::string_view bytes, ShownSize shown);
std::optional<Picture> decode_gif(std::string_view bytes);
std::optional<Picture> decode_webp(std::string_view bytes);

}  // namespace kiv::tools_cli
