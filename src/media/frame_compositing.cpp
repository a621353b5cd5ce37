// Source-over compositing of one layer picture with straight alpha, in 32-bit floating
// point, with the layer's colour mixed into the canvas by the blend mode. A picture cairo
// drew is read in place, each pixel made straight as it is painted.
#include <algorithm>
#include <array>
#include <cstring>

#include "media/storyboard_frame.hpp"

namespace kiv {
namespace {

// byte / 255 for every byte value, by the same division the formula names, so looking a
// value up gives exactly what dividing would.
const std::array<float, 256>& unit_of_byte() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> units{};
    for (int byte = 0; byte < 256; ++byte) units[byte] = static_cast<float>(byte) / 255.0F;
    return units;
  }();
  return table;
}

// unit × 255 to the nearest integer, halves away from zero, limited to 0 to 255. Limiting
// first leaves a value in [0, 255], whose whole part and fraction are exact in float.
std::uint8_t to_byte(float unit) {
  const float scaled = std::clamp(unit * 255.0F, 0.0F, 255.0F);
  const auto whole = static_cast<int>(scaled);
  return static_cast<std::uint8_t>(whole + (scaled - static_cast<float>(whole) >= 0.5F ? 1 : 0));
}

float mixed(Blend mode, float source, float canvas) {
  switch (mode) {
    case Blend::multiply:
      return source * canvas;
    case Blend::screen:
      return source + canvas - source * canvas;
    case Blend::normal:
      break;
  }
  return source;
}

void composite_pixel(std::uint8_t* canvas, const std::uint8_t* source, float opacity, Blend mode,
                     const std::array<float, 256>& unit) {
  const float alpha_source = unit[source[3]] * opacity;
  // The two cases most pixels of a layer fall in, answered as the formula rounds them: an
  // unseen source pixel leaves the canvas as it is (or clears it where the canvas has no
  // alpha either), and an opaque one painted normally replaces it.
  if (alpha_source == 0.0F) {
    if (canvas[3] == 0) std::fill(canvas, canvas + 4, std::uint8_t{0});
    return;
  }
  if (alpha_source == 1.0F && mode == Blend::normal) {
    std::copy(source, source + 3, canvas);
    canvas[3] = 255;
    return;
  }
  const float alpha_canvas = unit[canvas[3]];
  const float alpha_out = alpha_source + (1.0F - alpha_source) * alpha_canvas;
  if (alpha_out == 0.0F) {
    std::fill(canvas, canvas + 4, std::uint8_t{0});
    return;
  }
  for (int c = 0; c < 3; ++c) {
    const float cs = unit[source[c]];
    const float cd = unit[canvas[c]];
    const float blended = alpha_source * alpha_canvas * mixed(mode, cs, cd) + alpha_source * (1.0F - alpha_canvas) * cs +
                          (1.0F - alpha_source) * alpha_canvas * cd;
    canvas[c] = to_byte(blended / alpha_out);
  }
  canvas[3] = to_byte(alpha_out);
}

// Paints the rows of `layer` that fall on the canvas: `row_at(layer_y)` is the start of a
// layer row, and `pixel(row, layer_x)` gives that pixel as straight RGBA bytes.
template <class RowAt, class Pixel>
void composite_rows(Raster& canvas, std::uint32_t layer_width, std::uint32_t layer_height, std::int32_t x, std::int32_t y,
                    float opacity, Blend mode, RowAt row_at, Pixel pixel) {
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t bottom = std::min<std::int64_t>(canvas.height, std::int64_t{y} + layer_height);
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t right = std::min<std::int64_t>(canvas.width, std::int64_t{x} + layer_width);
  const auto& unit = unit_of_byte();
  for (std::int64_t cy = top; cy < bottom; ++cy) {
    const unsigned char* row = row_at(static_cast<std::size_t>(cy - y));
    std::uint8_t* target = canvas.samples.data() + static_cast<std::size_t>(cy * canvas.width + left) * 4;
    for (std::int64_t cx = left; cx < right; ++cx, target += 4) {
      composite_pixel(target, pixel(row, static_cast<std::size_t>(cx - x)), opacity, mode, unit);
    }
  }
}

// One premultiplied ARGB word as straight-alpha RGBA bytes, each colour rounded to nearest.
void straight_from_premultiplied(std::uint32_t word, std::uint8_t* out) {
  const std::uint32_t alpha = word >> 24;
  const std::uint32_t premultiplied[3] = {(word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF};
  if (alpha == 255) {
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(premultiplied[c]);
  } else if (alpha == 0) {
    std::fill(out, out + 3, std::uint8_t{0});
  } else {
    for (int c = 0; c < 3; ++c) {
      out[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (premultiplied[c] * 255 + alpha / 2) / alpha));
    }
  }
  out[3] = static_cast<std::uint8_t>(alpha);
}

}  // namespace

void composite_layer(Raster& canvas, const Raster& layer, std::int32_t x, std::int32_t y, float opacity, Blend mode) {
  composite_rows(
      canvas, layer.width, layer.height, x, y, opacity, mode,
      [&](std::size_t ly) { return layer.samples.data() + ly * layer.width * 4; },
      [](const unsigned char* row, std::size_t lx) { return row + lx * 4; });
}

void composite_layer(Raster& canvas, const PremultipliedPicture& layer, std::int32_t x, std::int32_t y, float opacity,
                     Blend mode) {
  static constexpr std::uint8_t kUnseen[4] = {0, 0, 0, 0};
  std::uint8_t straight[4];
  composite_rows(
      canvas, layer.width, layer.height, x, y, opacity, mode, [&](std::size_t ly) { return layer.data + ly * layer.stride; },
      [&](const unsigned char* row, std::size_t lx) -> const std::uint8_t* {
        std::uint32_t word = 0;
        std::memcpy(&word, row + lx * 4, 4);
        if (word == 0) return kUnseen;
        straight_from_premultiplied(word, straight);
        return straight;
      });
}

}  // namespace kiv
