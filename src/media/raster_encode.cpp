/*
 * Encodes a Raster into PNG or JPEG bytes held in a string, using libpng and libjpeg. Both
 * encoders set a setjmp point, hand over the tightly packed rows one at a time, and come back to
 * that point when the library reports a fatal error. Whatever has to outlive such a jump, such as
 * the output string and the error text, is therefore declared before setjmp. Cleanup runs after
 * the guarded block on both paths, and only then is the result or the message returned.
 */
#include <cstdio>  // before jpeglib.h, which needs FILE

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>

#include "media/png_messages.hpp"
#include "media/raster.hpp"

namespace kiv {

// `channels` must be 1 to 4, since it indexes the colour type table. 16-bit samples must be stored
// high byte first, the PNG order, because no byte swap is requested.
std::expected<std::string, std::string> encode_png(const Raster& raster) {
  std::string message = "PNG encoding failed";
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, keep_png_error, drop_png_warning);
  if (png == nullptr) return std::unexpected(message);
  png_infop info = png_create_info_struct(png);
  // The reserve below adds one filter byte per row: 100 by 50 pixels of 8-bit RGBA need 50 * 401 +
  // 1024 = 21074 bytes.
  std::string out;
  // Room for the raw rows up front, so the usual picture is written without regrowing.
  out.reserve(std::size_t{raster.height} * (std::size_t{raster.width} * raster.bytes_per_pixel() + 1) + 1024);
  volatile bool done = false;  // read after a jump back to setjmp
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(
        png, &out,
        [](png_structp writer, png_bytep data, png_size_t count) {
          static_cast<std::string*>(png_get_io_ptr(writer))->append(reinterpret_cast<const char*>(data), count);
        },
        nullptr);
    // Indexed by channel count, so slot 0 is only a filler and 2 channels select grey with alpha.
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

namespace {

// `manager` must stay the first member: error_exit gets a pointer to it and casts that back to the
// whole struct.
struct JpegEncoderErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  std::string message;
};

}  // namespace

std::expected<std::string, std::string> encode_jpeg(const Raster& rgb, int quality) {
  if (rgb.channels != 3 || rgb.bit_depth != 8) return std::unexpected(std::string("JPEG needs 8-bit RGB"));
  if (rgb.width < 1 || rgb.height < 1 || rgb.width > 65535 || rgb.height > 65535) {
    return std::unexpected(std::string("JPEG sides must be 1 to 65535"));
  }
  jpeg_compress_struct jpeg{};
  JpegEncoderErrors errors{};
  // Set before jpeg_create_compress, which may itself report an error.
  jpeg.err = jpeg_std_error(&errors.manager);
  // libjpeg's default handler ends the process; this one saves the text and jumps back to setjmp.
  errors.manager.error_exit = [](j_common_ptr common) {
    auto* owner = reinterpret_cast<JpegEncoderErrors*>(common->err);
    char text[JMSG_LENGTH_MAX];
    common->err->format_message(common, text);
    owner->message = text;
    std::longjmp(owner->jump, 1);
  };
  // A null buffer of size 0 makes jpeg_mem_dest allocate with malloc, hence std::free below.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::string out;
  if (setjmp(errors.jump) == 0) {
    jpeg_create_compress(&jpeg);
    jpeg_mem_dest(&jpeg, &buffer, &size);
    jpeg.image_width = rgb.width;
    jpeg.image_height = rgb.height;
    jpeg.input_components = 3;
    jpeg.in_color_space = JCS_RGB;
    // Reads in_color_space, so that comes first, and resets the quality tables, so
    // jpeg_set_quality comes after.
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, quality, TRUE);
    jpeg_start_compress(&jpeg, TRUE);
    const std::size_t row_bytes = std::size_t{rgb.width} * 3;
    while (jpeg.next_scanline < jpeg.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(rgb.samples.data() + jpeg.next_scanline * row_bytes);
      jpeg_write_scanlines(&jpeg, &row, 1);
    }
    // Flushes the last bytes and sets the final `buffer` and `size`, so the copy must follow it.
    jpeg_finish_compress(&jpeg);
    out.assign(reinterpret_cast<const char*>(buffer), size);
  }
  jpeg_destroy_compress(&jpeg);
  std::free(buffer);
  if (!errors.message.empty()) return std::unexpected("JPEG encoding failed: " + errors.message);
  return out;
}

}  // namespace kiv
