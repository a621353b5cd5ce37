#pragma once

// Decoded images as the media commands use them: the decoders for PNG, JPEG, GIF and WebP
// (every limit checked before pixel memory is taken), the box and Lanczos scalers and the
// PNG encoder. A raster keeps the colour layout it was decoded with.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;   // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  std::uint8_t bit_depth = 8;  // 8 or 16; 16-bit samples are stored big-endian
  std::vector<std::uint8_t> samples;

  std::size_t bytes_per_pixel() const { return std::size_t{channels} * (bit_depth / 8); }
};

enum class ImageFormat { png, jpeg, gif, webp, other, unknown };

// The format named by the leading bytes: one of the four decoded ones, another image
// format some decoder knows ("other"), or unknown.
ImageFormat sniff_image_format(std::string_view bytes);

struct DecodeLimits {
  std::uint32_t max_width = UINT32_MAX;
  std::uint32_t max_height = UINT32_MAX;
  std::uint64_t max_alloc = UINT64_MAX;
};

// Decodes PNG, JPEG, GIF (the first frame) or WebP; the text is the decoder's message.
std::expected<Raster, std::string> decode_image(std::string_view bytes, ImageFormat format, const DecodeLimits& limits);

// The width and height in a PNG file's header, read without decoding any pixels; the text
// is the codec's message.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> png_header_size(std::string_view bytes);
// The width and height of a PNG file after decoding all of it, so a damaged stream fails
// with the codec's message; the pixels are not kept.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> png_decoded_size(std::string_view bytes);

// The raster as 8-bit RGBA with straight alpha, from any channel layout and bit depth.
Raster to_rgba8(const Raster& source);
// The same, handing the picture back untouched when it already is 8-bit RGBA.
Raster to_rgba8(Raster&& source);

// Scales 8-bit RGBA with a Lanczos filter of radius 3 (widened when shrinking so every
// source pixel contributes); colours are weighted by alpha, so transparent pixels lend
// no colour to their neighbours.
Raster lanczos3_scale(const Raster& source, std::uint32_t width, std::uint32_t height);

// Scales with a box filter: each target pixel averages the source area it covers; an
// enlarged axis interpolates between the nearest source pixels.
Raster box_scale(const Raster& source, std::uint32_t width, std::uint32_t height);

// Scales with a triangle (linear) filter whose width follows the scale factor.
Raster triangle_scale(const Raster& source, std::uint32_t width, std::uint32_t height);

// An 8-bit RGB raster as a baseline JPEG file at the quality (1 to 100); each side must be
// 1 to 65535.
std::expected<std::string, std::string> encode_jpeg(const Raster& rgb, int quality);

// The raster as a PNG file with the same channels and bit depth.
std::expected<std::string, std::string> encode_png(const Raster& raster);

}  // namespace kiv
