// Source-over compositing of one layer picture with straight alpha, in 32-bit floating
// point, with the layer's colour mixed into the canvas by the blend mode.
#include <algorithm>
#include <cmath>

#include "media/storyboard_frame.hpp"

namespace kiv {
namespace {

std::uint8_t to_byte(float unit) { return static_cast<std::uint8_t>(std::clamp(std::round(unit * 255.0F), 0.0F, 255.0F)); }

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

void composite_pixel(std::uint8_t* canvas, const std::uint8_t* source, float opacity, Blend mode) {
  const float alpha_source = static_cast<float>(source[3]) / 255.0F * opacity;
  const float alpha_canvas = static_cast<float>(canvas[3]) / 255.0F;
  const float alpha_out = alpha_source + (1.0F - alpha_source) * alpha_canvas;
  if (alpha_out == 0.0F) {
    std::fill(canvas, canvas + 4, std::uint8_t{0});
    return;
  }
  for (int c = 0; c < 3; ++c) {
    const float cs = static_cast<float>(source[c]) / 255.0F;
    const float cd = static_cast<float>(canvas[c]) / 255.0F;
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
  for (std::int64_t cy = top; cy < bottom; ++cy) {
    for (std::int64_t cx = left; cx < right; ++cx) {
      const auto source_index = static_cast<std::size_t>((cy - y) * layer.width + (cx - x)) * 4;
      const auto canvas_index = static_cast<std::size_t>(cy * canvas.width + cx) * 4;
      composite_pixel(canvas.samples.data() + canvas_index, layer.samples.data() + source_index, opacity, mode);
    }
  }
}

}  // namespace kiv
