#pragma once

// Storyboard frames: one PNG of a fixed size composed from up to 100 static SVG and PNG
// layer files under the current project's files folder, each scaled, placed, faded and
// blended over a background colour. The picture is built whole in memory, published with
// one rename and read back before success is reported.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "media/raster.hpp"
#include "records/tool_runtime_records.hpp"

namespace kiv {

class RunCancelFlag;

struct FrameColour {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const FrameColour&) const = default;
};

// The `compose_image` result object, or the first failure's text. `root` is the absolute
// path of the current project's .kiv-files folder; `cancel` is only read.
std::expected<Json, std::string> render_storyboard_frame(const std::filesystem::path& root, const Json& arguments,
                                                         const RunCancelFlag& cancel);

// The portable relative path joined to `root`, refused when any component is a link.
std::expected<std::filesystem::path, std::string> check_storyboard_path(const std::filesystem::path& root,
                                                                       std::string_view relative);

// A whole regular file of at most `limit` bytes.
std::expected<std::string, std::string> read_bounded_file(const std::filesystem::path& path, std::uint64_t limit);

// "#RRGGBB" (opaque) or "#RRGGBBAA".
std::expected<FrameColour, std::string> parse_hex_color(std::string_view text);

// The layer picture's size at `scale`, rounded to whole pixels.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> scaled_layer_size(double width, double height,
                                                                                    float scale);

// Draws a layer file's bytes at the layer's scale and paints them onto `canvas` with
// `composite_layer`.
std::expected<void, std::string> paint_storyboard_layer(Raster& canvas, std::string_view bytes, bool is_svg,
                                                        const Layer& layer);

// A picture as cairo draws it: premultiplied ARGB words in native byte order, `stride`
// bytes from one row to the next.
struct PremultipliedPicture {
  const unsigned char* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Paints `layer` (8-bit RGBA, straight alpha, or a premultiplied picture) with its top-left
// pixel at (x, y); what falls outside the canvas is dropped.
void composite_layer(Raster& canvas, const Raster& layer, std::int32_t x, std::int32_t y, float opacity, Blend mode);
void composite_layer(Raster& canvas, const PremultipliedPicture& layer, std::int32_t x, std::int32_t y, float opacity,
                     Blend mode);

// Test seam: called after each layer is composited, with its index. Without an observer
// nothing happens.
using FrameLayerObserver = void (*)(std::size_t layer_index);
void set_frame_layer_observer(FrameLayerObserver observer);

}  // namespace kiv
