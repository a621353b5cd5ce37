#pragma once

// librsvg and cairo, opened when the first SVG is drawn: together they bring some fifty
// libraries (Pango, HarfBuzz, fontconfig, FreeType…) that most runs never use.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <expected>
#include <string>

namespace kiv {

struct SvgLibrary {
  decltype(&rsvg_handle_new_from_data) handle_new_from_data = nullptr;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) handle_get_intrinsic_size_in_pixels = nullptr;
  decltype(&rsvg_handle_get_intrinsic_dimensions) handle_get_intrinsic_dimensions = nullptr;
  decltype(&rsvg_handle_render_document) handle_render_document = nullptr;
  decltype(&cairo_image_surface_create) image_surface_create = nullptr;
  decltype(&cairo_image_surface_get_data) image_surface_get_data = nullptr;
  decltype(&cairo_image_surface_get_stride) image_surface_get_stride = nullptr;
  decltype(&cairo_surface_status) surface_status = nullptr;
  decltype(&cairo_surface_flush) surface_flush = nullptr;
  decltype(&cairo_surface_destroy) surface_destroy = nullptr;
  decltype(&cairo_create) create = nullptr;
  decltype(&cairo_scale) scale = nullptr;
  decltype(&cairo_destroy) destroy = nullptr;
};

// The functions, opened on the first call (later calls share them); the loader's message
// when this system lacks the libraries.
std::expected<const SvgLibrary*, std::string> svg_library();

}  // namespace kiv
