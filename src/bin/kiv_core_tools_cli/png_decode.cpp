/*
 * Decodes a PNG held in memory into 8-bit grey or RGB rows through libpng. decode_png points the
 * source at the bytes, and run_png_decode reads the header, checks the size limit, sets the
 * transformations and then reads the rows. A libpng error ends in fail_png, which jumps back to
 * the setjmp in run_png_decode, so the result is false and the PngDecode destructor frees the
 * library's structures.
 */
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "picture.hpp"

namespace kiv::tools_cli {
namespace {

struct PngSource {
  std::string_view bytes;
  std::size_t at = 0;
};

// Everything the decoder changes lives here, in memory the caller owns, so a
// long jump out of the library leaves no half-updated local behind.
struct PngDecode {
  PngSource source;
  Picture picture;
  // Pointers into picture.pixels, valid only while that buffer is not resized.
  std::vector<png_bytep> rows;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngDecode() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

void fail_png(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore_png_warning(png_structp, png_const_charp) {}

void read_png_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // The position never exceeds the size, so this subtraction cannot wrap, while adding length to
  // the position could.
  if (source->bytes.size() - source->at < length) png_error(png, "truncated");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

// Bytes per pixel of the file's layout once palettes and transparency
// chunks are expanded, at its own sample depth.
std::uint64_t decoded_bytes_per_pixel(int color_type, int bit_depth, bool has_transparency) {
  // Samples under 8 bits count as a whole byte, as they are expanded; 16-bit grey with
  // transparency gives 2 * 2 = 4.
  const std::uint64_t sample_bytes = bit_depth == 16 ? 2 : 1;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return sample_bytes * (has_transparency ? 2 : 1);
    case PNG_COLOR_TYPE_GRAY_ALPHA: return sample_bytes * 2;
    case PNG_COLOR_TYPE_PALETTE: return has_transparency ? 4 : 3;
    case PNG_COLOR_TYPE_RGB: return sample_bytes * (has_transparency ? 4 : 3);
    default: return sample_bytes * 4;
  }
}

bool run_png_decode(PngDecode* decode) {
  decode->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_png, ignore_png_warning);
  if (decode->png == nullptr) return false;
  decode->info = png_create_info_struct(decode->png);
  if (decode->info == nullptr) return false;
  // Has to precede the calls below that may raise an error, as fail_png jumps here.
  if (setjmp(png_jmpbuf(decode->png))) return false;
  png_structp png = decode->png;
  png_infop info = decode->info;
  png_set_read_fn(png, &decode->source, read_png_bytes);
  // Sides are bounded by the decoded size alone.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  const bool has_transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Counted at the file's own depth: 10000 by 10000 in 16-bit RGB is 600,000,000 bytes and is
  // refused, though the 8-bit result would take half.
  if (!fits_decode_limit(width, height, decoded_bytes_per_pixel(color_type, bit_depth, has_transparency))) {
    return false;
  }
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (bit_depth == 16) png_set_scale_16(png);
  // Expanding a palette also turns its transparency chunk into an alpha channel, so
  // has_transparency counts here too.
  if ((color_type & PNG_COLOR_MASK_ALPHA) != 0 || has_transparency) png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  // The channels and row size read below describe the transformed output only after this call.
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  if (channels != 1 && channels != 3) return false;
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  decode->picture.width = width;
  decode->picture.height = height;
  decode->picture.channels = channels;
  decode->picture.pixels.resize(row_bytes * height);
  decode->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) decode->rows[y] = decode->picture.pixels.data() + y * row_bytes;
  png_read_image(png, decode->rows.data());
  return true;
}

}  // namespace

std::optional<Picture> decode_png(std::string_view bytes) {
  PngDecode decode;
  decode.source.bytes = bytes;
  if (!run_png_decode(&decode)) return std::nullopt;
  // A member is not moved implicitly on return; without std::move the pixels would be copied.
  return std::move(decode.picture);
}

}  // namespace kiv::tools_cli
