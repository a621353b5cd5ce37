#pragma once

// librsvg and cairo, opened when the first SVG is drawn: together they bring some fifty
// libraries (Pango, HarfBuzz, fontconfig, FreeType…) that most runs never use.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <expected>
#include <string>

#include "platform/shared_library.hpp"

namespace kiv {

// Every function of the set, each named once (platform/shared_library.hpp).
#define KIV_SVG_CALLS(CALL) \
  CALL(rsvg, rsvg_, handle_new_from_data) \
  CALL(rsvg, rsvg_, handle_get_intrinsic_size_in_pixels) \
  CALL(rsvg, rsvg_, handle_get_intrinsic_dimensions) \
  CALL(rsvg, rsvg_, handle_render_document) \
  CALL(cairo, cairo_, image_surface_create) \
  CALL(cairo, cairo_, image_surface_get_data) \
  CALL(cairo, cairo_, image_surface_get_stride) \
  CALL(cairo, cairo_, surface_status) \
  CALL(cairo, cairo_, surface_flush) \
  CALL(cairo, cairo_, surface_destroy) \
  CALL(cairo, cairo_, create) \
  CALL(cairo, cairo_, scale) \
  CALL(cairo, cairo_, destroy)

struct SvgLibrary {
  KIV_SVG_CALLS(KIV_DECLARE_CALL)
};

// The functions, opened on the first call (later calls share them); the loader's message
// when this system lacks the libraries.
std::expected<const SvgLibrary*, std::string> svg_library();

}  // namespace kiv
