#include <png.h>

#include "media/png_messages.hpp"
#include "media/raster.hpp"

namespace kiv {

std::expected<std::string, std::string> encode_png(const Raster& raster) {
  std::string message = "PNG encoding failed";
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, keep_png_error, drop_png_warning);
  if (png == nullptr) return std::unexpected(message);
  png_infop info = png_create_info_struct(png);
  std::string out;
  bool done = false;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(
        png, &out,
        [](png_structp writer, png_bytep data, png_size_t count) {
          static_cast<std::string*>(png_get_io_ptr(writer))->append(reinterpret_cast<const char*>(data), count);
        },
        nullptr);
    static constexpr int kColourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                           PNG_COLOR_TYPE_RGBA};
    png_set_IHDR(png, info, raster.width, raster.height, raster.bit_depth, kColourTypes[raster.channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    const std::size_t row_bytes = std::size_t{raster.width} * raster.bytes_per_pixel();
    for (std::uint32_t y = 0; y < raster.height; ++y) {
      png_write_row(png, const_cast<png_bytep>(raster.samples.data() + y * row_bytes));
    }
    png_write_end(png, nullptr);
    done = true;
  }
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!done) return std::unexpected(message);
  return out;
}

}  // namespace kiv
