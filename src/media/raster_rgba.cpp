/*
 * Converts grey, grey with alpha, RGB or RGBA rasters of 8 or 16 bits to 8-bit RGBA, repeating
 * grey into all three colours and making pictures without alpha opaque.
 */
#include <utility>

#include "media/raster.hpp"

namespace kiv {

Raster to_rgba8(const Raster& source) {
  Raster target{source.width, source.height, 4, 8, {}};
  const std::size_t pixels = std::size_t{source.width} * source.height;
  target.samples.resize(pixels * 4);
  const std::size_t channels = source.channels;
  // `index` counts samples, not bytes; a 16-bit sample takes two bytes, high byte first.
  const auto sample = [&](std::size_t index) -> std::uint8_t {
    if (source.bit_depth != 16) return source.samples[index];
    const unsigned wide = (unsigned{source.samples[index * 2]} << 8) | source.samples[index * 2 + 1];
    // Rounds to the nearest 8-bit value: 65535 becomes 255 and 32768 becomes 128.
    return static_cast<std::uint8_t>((wide * 255 + 32767) / 65535);
  };
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::size_t at = p * channels;
    std::uint8_t* out = target.samples.data() + p * 4;
    if (channels <= 2) {
      out[0] = out[1] = out[2] = sample(at);
      out[3] = channels == 2 ? sample(at + 1) : 255;
    } else {
      out[0] = sample(at);
      out[1] = sample(at + 1);
      out[2] = sample(at + 2);
      out[3] = channels == 4 ? sample(at + 3) : 255;
    }
  }
  return target;
}

Raster to_rgba8(Raster&& source) {
  // Already in the target format, so the sample buffer is handed on without a copy.
  if (source.channels == 4 && source.bit_depth == 8) return std::move(source);
  return to_rgba8(static_cast<const Raster&>(source));
}

}  // namespace kiv
