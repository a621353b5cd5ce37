#pragma once

// libpng reports errors through callbacks: the message goes into the std::string given as
// the error pointer and control jumps back to the caller's setjmp; warnings are dropped.
#include <png.h>

#include <string>

namespace kiv {

inline void keep_png_error(png_structp png, png_const_charp text) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = text;
  png_longjmp(png, 1);
}

inline void drop_png_warning(png_structp, png_const_charp) {}

}  // namespace kiv
