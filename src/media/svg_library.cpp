#include "media/svg_library.hpp"

#include "platform/shared_library.hpp"

namespace kiv {

std::expected<const SvgLibrary*, std::string> svg_library() {
  static const auto bound = bind_calls<SvgLibrary>([](SvgLibrary& calls) {
    static SharedLibrary rsvg("librsvg-2.so.2");
    static SharedLibrary cairo("libcairo.so.2");
    rsvg.bind(calls.handle_new_from_data, "rsvg_handle_new_from_data");
    rsvg.bind(calls.handle_get_intrinsic_size_in_pixels, "rsvg_handle_get_intrinsic_size_in_pixels");
    rsvg.bind(calls.handle_get_intrinsic_dimensions, "rsvg_handle_get_intrinsic_dimensions");
    rsvg.bind(calls.handle_render_document, "rsvg_handle_render_document");
    cairo.bind(calls.image_surface_create, "cairo_image_surface_create");
    cairo.bind(calls.image_surface_get_data, "cairo_image_surface_get_data");
    cairo.bind(calls.image_surface_get_stride, "cairo_image_surface_get_stride");
    cairo.bind(calls.surface_status, "cairo_surface_status");
    cairo.bind(calls.surface_flush, "cairo_surface_flush");
    cairo.bind(calls.surface_destroy, "cairo_surface_destroy");
    cairo.bind(calls.create, "cairo_create");
    cairo.bind(calls.scale, "cairo_scale");
    cairo.bind(calls.destroy, "cairo_destroy");
    return first_error({&rsvg, &cairo});
  });
  return bound.or_unavailable("SVG drawing is unavailable: ");
}

}  // namespace kiv
