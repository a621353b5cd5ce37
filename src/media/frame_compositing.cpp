// Source-over compositing of one layer picture with straight alpha, in 32-bit floating
// point, with the layer's colour mixed into the canvas by the blend mode.
#include <algorithm>
#include <array>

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

}  // namespace

void composite_layer(Raster& canvas, const Raster& layer, std::int32_t x, std::int32_t y, float opacity, Blend mode) {
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t bottom = std::min<std::int64_t>(canvas.height, std::int64_t{y} + layer.height);
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t right = std::min<std::int64_t>(canvas.width, std::int64_t{x} + layer.width);
  const auto& unit = unit_of_byte();
  for (std::int64_t cy = top; cy < bottom; ++cy) {
    const std::uint8_t* source = layer.samples.data() + static_cast<std::size_t>((cy - y) * layer.width + (left - x)) * 4;
    std::uint8_t* target = canvas.samples.data() + static_cast<std::size_t>(cy * canvas.width + left) * 4;
    for (std::int64_t cx = left; cx < right; ++cx, source += 4, target += 4) {
      composite_pixel(target, source, opacity, mode, unit);
    }
  }
}

}  // namespace kiv
