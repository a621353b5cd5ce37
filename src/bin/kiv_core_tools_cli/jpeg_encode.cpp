/*
 * Compresses a Picture into JPEG bytes in memory through libjpeg. encode_jpeg keeps the state in
 * its own frame and hands run_jpeg_encode a pointer to it. When a libjpeg call fails, control
 * jumps back into run_jpeg_encode, which returns false, and the JpegEncode destructor then frees
 * whatever had been set up by that point.
 */
#include "jpeg_encode.hpp"

#include <cstdlib>

#include "jpeg_error.hpp"

namespace kiv::tools_cli {
namespace {

// State the encoder changes, kept in caller-owned memory across long jumps.
struct JpegEncode {
  JpegErrorJump error;
  jpeg_compress_struct info;
  bool created = false;
  unsigned char* output = nullptr;
  unsigned long output_size = 0;
  ~JpegEncode() {
    // created stays false until jpeg_create_compress has returned, so a half-made object is not
    // destroyed. output is allocated by libjpeg's memory destination with malloc, hence free.
    if (created) jpeg_destroy_compress(&info);
    std::free(output);
  }
};

bool run_jpeg_encode(JpegEncode* encode, const Picture* picture) {
  install_jpeg_error_jump(encode->error);
  encode->info.err = &encode->error.manager;
  // Must come before the first libjpeg call that can fail. A jump makes setjmp return a second
  // time, now with 1.
  if (setjmp(encode->error.jump)) return false;
  jpeg_create_compress(&encode->info);
  encode->created = true;
  jpeg_compress_struct& info = encode->info;
  jpeg_mem_dest(&info, &encode->output, &encode->output_size);
  info.image_width = picture->width;
  info.image_height = picture->height;
  info.input_components = picture->channels;
  info.in_color_space = picture->channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kViewImageJpegQuality, TRUE);
  info.optimize_coding = FALSE;
  info.write_JFIF_header = TRUE;
  info.JFIF_major_version = 1;
  info.JFIF_minor_version = 2;
  info.density_unit = 0;
  info.X_density = 1;
  info.Y_density = 1;
  // jpeg_set_defaults gives YCbCr luma 2x2 sampling, so the factors can only be evened out after
  // it.
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  const std::size_t row_length = static_cast<std::size_t>(picture->width) * picture->channels;
  while (info.next_scanline < info.image_height) {
    // libjpeg takes a non-const row pointer but only reads from it. next_scanline is advanced by
    // jpeg_write_scanlines, which ends the loop.
    auto* row = const_cast<JSAMPLE*>(picture->pixels.data() + info.next_scanline * row_length);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

std::optional<std::string> encode_jpeg(const Picture& picture) {
  JpegEncode encode;
  if (!run_jpeg_encode(&encode, &picture)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(encode.output), encode.output_size);
}

}  // namespace kiv::tools_cli
