// Layer pictures of a storyboard frame: SVG drawn by librsvg at the scaled size and painted
// from cairo's surface as it is, PNG decoded and resampled with Lanczos3.
#include <cmath>
#include <memory>
#include <utility>

#include "backend/glib_handles.hpp"
#include "base/frame_limits.hpp"
#include "base/unicode.hpp"
#include "media/static_svg.hpp"
#include "media/storyboard_frame.hpp"
#include "media/svg_library.hpp"

// Drawing SVG text loads the system fonts through fontconfig and Pango, which keep their
// caches until the process ends. A program built with the leak checker that draws frames
// (this object is linked whenever it does) reads this list; only those libraries are named,
// and they never call back into our code, so a leak of ours is still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\n";
}

namespace kiv {
namespace {

constexpr std::string_view kUnsafeSvg =
    "SVG must be standalone and static; use separate PNG layers and AE reconstruction notes for effects";
constexpr std::uint32_t kMaxLayerSide = 16384;

struct SurfaceRelease {
  const SvgLibrary* svg;
  void operator()(cairo_surface_t* surface) const { svg->surface_destroy(surface); }
};
struct ContextRelease {
  const SvgLibrary* svg;
  void operator()(cairo_t* context) const { svg->destroy(context); }
};

std::string take_message(GError* error, std::string_view fallback) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) glib().error_free(error);
  return message;
}

// The document's own size in pixels; a document without an absolute width and height
// takes its viewBox size, and one without either has no size (which the range test refuses).
std::pair<double, double> document_size(const SvgLibrary& svg, RsvgHandle* handle) {
  double width = 0;
  double height = 0;
  if (svg.handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return {width, height};
  gboolean has_width = FALSE;
  gboolean has_height = FALSE;
  gboolean has_view_box = FALSE;
  RsvgLength length_w{};
  RsvgLength length_h{};
  RsvgRectangle view_box{};
  svg.handle_get_intrinsic_dimensions(handle, &has_width, &length_w, &has_height, &length_h, &has_view_box, &view_box);
  if (has_view_box) return {view_box.width, view_box.height};
  return {0, 0};
}

// The handle is made from memory with no base file, so the document can load nothing
// else; its text is drawn through Pango with the system's installed fonts.
std::expected<void, std::string> paint_svg_layer(Raster& canvas, std::string_view text, const Layer& layer) {
  if (!is_standalone_static_svg(text, StaticSvgUse::frame_layer)) return std::unexpected(std::string(kUnsafeSvg));
  const auto library = svg_library();
  if (!library) return std::unexpected(library.error());
  if (const auto calls = glib_calls(); !calls) return std::unexpected(calls.error());
  const SvgLibrary& svg = **library;
  GError* error = nullptr;
  GObjectPtr<RsvgHandle> handle(
      svg.handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error));
  if (!handle) return std::unexpected(take_message(error, "SVG could not be parsed"));
  const auto [document_width, document_height] = document_size(svg, handle.get());
  const auto size = scaled_layer_size(document_width, document_height, layer.scale);
  if (!size) return std::unexpected(size.error());
  const auto [width, height] = *size;
  std::unique_ptr<cairo_surface_t, SurfaceRelease> surface(
      svg.image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)),
      SurfaceRelease{&svg});
  if (svg.surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(std::string("Cannot allocate SVG layer"));
  }
  std::unique_ptr<cairo_t, ContextRelease> context(svg.create(surface.get()), ContextRelease{&svg});
  svg.scale(context.get(), width / document_width, height / document_height);
  const RsvgRectangle viewport{0, 0, document_width, document_height};
  if (!svg.handle_render_document(handle.get(), context.get(), &viewport, &error)) {
    return std::unexpected(take_message(error, "SVG could not be drawn"));
  }
  svg.surface_flush(surface.get());
  const unsigned char* data = svg.image_surface_get_data(surface.get());
  const int stride = svg.image_surface_get_stride(surface.get());
  if (data == nullptr || stride < 0 || static_cast<std::uint64_t>(stride) < std::uint64_t{width} * 4) {
    return std::unexpected(std::string("Invalid SVG pixels"));
  }
  const PremultipliedPicture picture{data, static_cast<std::size_t>(stride), width, height};
  composite_layer(canvas, picture, layer.x, layer.y, layer.opacity, layer.blendMode);
  return {};
}

std::expected<Raster, std::string> decode_png_layer(std::string_view bytes, float scale) {
  const auto header = png_header_size(bytes);
  if (!header) return std::unexpected(header.error());
  const auto [file_width, file_height] = *header;
  if (auto fits = check_frame_dimensions(file_width, file_height); !fits) return std::unexpected(fits.error());
  const auto size = scaled_layer_size(file_width, file_height, scale);
  if (!size) return std::unexpected(size.error());
  auto decoded = decode_image(bytes, ImageFormat::png, DecodeLimits{kMaxLayerSide, kMaxLayerSide, UINT64_MAX});
  if (!decoded) return std::unexpected(decoded.error());
  Raster picture = to_rgba8(std::move(*decoded));
  if (size->first == picture.width && size->second == picture.height) return picture;
  return lanczos3_scale(picture, size->first, size->second);
}

}  // namespace

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> scaled_layer_size(double width, double height,
                                                                                    float scale) {
  const float scaled_width = std::round(static_cast<float>(width) * scale);
  const float scaled_height = std::round(static_cast<float>(height) * scale);
  const auto in_range = [](float side) { return std::isfinite(side) && side >= 1.0F && side <= 16384.0F; };
  if (!in_range(scaled_width) || !in_range(scaled_height)) {
    return std::unexpected(std::string("Scaled layer dimensions are out of range"));
  }
  const auto pair = std::pair{static_cast<std::uint32_t>(scaled_width), static_cast<std::uint32_t>(scaled_height)};
  if (auto fits = check_frame_dimensions(pair.first, pair.second); !fits) return std::unexpected(fits.error());
  return pair;
}

std::expected<void, std::string> paint_storyboard_layer(Raster& canvas, std::string_view bytes, bool is_svg,
                                                        const Layer& layer) {
  if (!is_svg) {
    auto picture = decode_png_layer(bytes, layer.scale);
    if (!picture) return std::unexpected(picture.error());
    composite_layer(canvas, *picture, layer.x, layer.y, layer.opacity, layer.blendMode);
    return {};
  }
  if (!is_valid_utf8(bytes)) return std::unexpected(std::string("SVG layer is not valid UTF-8 text"));
  return paint_svg_layer(canvas, bytes, layer);
}

}  // namespace kiv
