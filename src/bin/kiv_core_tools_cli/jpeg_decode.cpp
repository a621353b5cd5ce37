/*
 * Decodes an in-memory JPEG through libjpeg into grey or RGB pixels, at a reduced scale when the
 * shown size allows it. A fatal libjpeg error jumps back into run_jpeg_decode, which then returns
 * false; the decoder state lives in the caller's JpegDecode, whose destructor cleans up either
 * way.
 */
#include <cstdio>

#include "jpeg_error.hpp"
#include "picture.hpp"

namespace kiv::tools_cli {
namespace {

// State the decoder changes, kept in caller-owned memory across long jumps.
struct JpegDecode {
  JpegErrorJump error;
  jpeg_decompress_struct info;
  // Set only once creation has returned, so the destructor never destroys a decompressor that was
  // not set up.
  bool created = false;
  Picture picture;
  std::vector<std::uint8_t> cmyk_row;
  ~JpegDecode() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// Both factors are brought to the sense where 255 means no ink, then multiplied and rounded: 128
// with k 128 gives (16384 + 127) / 255 = 64.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* in = cmyk + x * 4;
    const unsigned k = inverted ? in[3] : 255u - in[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? in[c] : 255u - in[c];
      rgb[x * 3 + c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

// Picks the smallest reduced scale whose output still covers the shown size; a full
// decode when none does. The reduced scales have their own fast inverse transforms.
void choose_scale(jpeg_decompress_struct& info, ShownSize shown) {
  if (shown == nullptr) return;
  const PictureSize target = shown({info.image_width, info.image_height});
  // For 3000x2000 shown at 768x512, 1/8 gives 375x250 and 1/4 gives 750x500, both too small, so
  // 1/2 is kept.
  for (const unsigned denominator : {8u, 4u, 2u}) {
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_calc_output_dimensions(&info);
    if (info.output_width >= target.width && info.output_height >= target.height) return;
  }
  info.scale_denom = 1;
}

bool run_jpeg_decode(JpegDecode* decode, std::string_view bytes, ShownSize shown) {
  install_jpeg_error_jump(decode->error);
  decode->info.err = &decode->error.manager;
  // Must come before the first libjpeg call that can fail, since errors land here as a second,
  // nonzero return.
  if (setjmp(decode->error.jump)) return false;
  jpeg_create_decompress(&decode->info);
  decode->created = true;
  jpeg_decompress_struct& info = decode->info;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const int channels = grey ? 1 : 3;
  // Tests the full stored size, even if a reduced scale is chosen later.
  if (!fits_decode_limit(info.image_width, info.image_height, static_cast<std::uint64_t>(channels))) return false;
  // libjpeg turns YCCK into CMYK but not into RGB, hence the conversion below. Colour space and
  // scale must be set between reading the header and starting.
  info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  choose_scale(info, shown);
  jpeg_start_decompress(&info);
  Picture& picture = decode->picture;
  picture.stored = {info.image_width, info.image_height};
  picture.width = info.output_width;
  picture.height = info.output_height;
  picture.channels = channels;
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * channels);
  if (cmyk) decode->cmyk_row.resize(static_cast<std::size_t>(picture.width) * 4);
  while (info.output_scanline < info.output_height) {
    // Computed before the read, which advances output_scanline.
    std::uint8_t* row =
        picture.pixels.data() + static_cast<std::size_t>(info.output_scanline) * picture.width * channels;
    JSAMPROW target = cmyk ? decode->cmyk_row.data() : row;
    jpeg_read_scanlines(&info, &target, 1);
    // Adobe files store CMYK inverted.
    if (cmyk) cmyk_row_to_rgb(decode->cmyk_row.data(), row, picture.width, info.saw_Adobe_marker != 0);
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

std::optional<Picture> decode_jpeg(std::string_view bytes, ShownSize shown) {
  JpegDecode decode;
  if (!run_jpeg_decode(&decode, bytes, shown)) return std::nullopt;
  // The pixels are moved out before the destructor releases the decoder.
  return std::move(decode.picture);
}

}  // namespace kiv::tools_cli
