#include "media/svg_library.hpp"

#include "platform/shared_library.hpp"

namespace kiv {
namespace {

struct LoadedSvgLibrary {
  SvgLibrary calls;
  std::string error;
};

LoadedSvgLibrary load_svg_library() {
  static SharedLibrary rsvg("librsvg-2.so.2");
  static SharedLibrary cairo("libcairo.so.2");
  LoadedSvgLibrary loaded;
  SvgLibrary& c = loaded.calls;
  rsvg.bind(c.handle_new_from_data, "rsvg_handle_new_from_data");
  rsvg.bind(c.handle_get_intrinsic_size_in_pixels, "rsvg_handle_get_intrinsic_size_in_pixels");
  rsvg.bind(c.handle_get_intrinsic_dimensions, "rsvg_handle_get_intrinsic_dimensions");
  rsvg.bind(c.handle_render_document, "rsvg_handle_render_document");
  cairo.bind(c.image_surface_create, "cairo_image_surface_create");
  cairo.bind(c.image_surface_get_data, "cairo_image_surface_get_data");
  cairo.bind(c.image_surface_get_stride, "cairo_image_surface_get_stride");
  cairo.bind(c.surface_status, "cairo_surface_status");
  cairo.bind(c.surface_flush, "cairo_surface_flush");
  cairo.bind(c.surface_destroy, "cairo_surface_destroy");
  cairo.bind(c.create, "cairo_create");
  cairo.bind(c.scale, "cairo_scale");
  cairo.bind(c.destroy, "cairo_destroy");
  loaded.error = !rsvg.error().empty() ? rsvg.error() : cairo.error();
  return loaded;
}

}  // namespace

std::expected<const SvgLibrary*, std::string> svg_library() {
  static const LoadedSvgLibrary loaded = load_svg_library();
  if (!loaded.error.empty()) return std::unexpected("SVG drawing is unavailable: " + loaded.error);
  return &loaded.calls;
}

}  // namespace kiv
