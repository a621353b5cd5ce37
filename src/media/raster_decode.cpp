/*
 * Turns image bytes into rasters and reads the size of PNG files without keeping a picture.
 * sniff_image_format names a format from the leading bytes, and decode_image hands the bytes to
 * the decoder for the format it is given. Each decoder reads the header, passes the size through
 * check_limits and only then sizes its pixel buffer. libpng and libjpeg report errors by jumping
 * back to a setjmp, so those functions release the library state at one point after the jump;
 * giflib and libwebp return codes instead. Calls share no state.
 */
#include <cstdio>
// jpeglib needs FILE declared first.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>

#include "media/png_messages.hpp"
#include "media/raster.hpp"

namespace kiv {
namespace {

// The sides arrive as 64-bit values, so 70000 x 70000 multiplies to 4,900,000,000 instead of
// wrapping at 32 bits. A need equal to the limit passes: 4000x3000 at 4 bytes takes 48,000,000
// bytes and is refused only when max_alloc is lower.
std::expected<void, std::string> check_limits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                                              const DecodeLimits& limits) {
  if (width == 0 || height == 0) return std::unexpected(std::string("image has no pixels"));
  if (width > limits.max_width || height > limits.max_height) {
    return std::unexpected("image of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels exceeds the decoding limits");
  }
  if (width * height * bytes_per_pixel > limits.max_alloc) {
    return std::unexpected("image of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels needs more memory than the decoding limit allows");
  }
  return {};
}

// The reading position over bytes owned by the caller; offset never passes bytes.size().
struct PngSource {
  std::string_view bytes;
  std::size_t offset = 0;
};

// libpng keeps the pointer, not a copy, so the source must live until the read struct is
// destroyed.
void read_png_from(png_structp png, PngSource* source) {
  png_set_read_fn(png, source, [](png_structp reader, png_bytep out, png_size_t count) {
    auto* from = static_cast<PngSource*>(png_get_io_ptr(reader));
    // With 10 bytes, offset 8 and a request for 4, the 2 left are too few. png_error does not
    // return, so the copy below never runs past the end.
    if (from->bytes.size() - from->offset < count) png_error(reader, "unexpected end of PNG data");
    std::memcpy(out, from->bytes.data() + from->offset, count);
    from->offset += count;
  });
}

// Every outcome after the read struct exists leaves through the one destroy call. The preset
// message is returned unless a libpng error or the limit check replaces it.
std::expected<Raster, std::string> decode_png(std::string_view bytes, const DecodeLimits& limits) {
  std::string message = "invalid PNG data";
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, keep_png_error, drop_png_warning);
  if (png == nullptr) return std::unexpected(message);
  png_infop info = png_create_info_struct(png);
  PngSource source{bytes};
  Raster raster;
  std::vector<png_bytep> rows;
  volatile bool done = false;  // read after a jump back to setjmp
  // An error raised by libpng inside this block comes back here with a nonzero value, which skips
  // the block and leaves done false.
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    read_png_from(png, &source);
    // Caps the memory a single chunk may take. It must be set before png_read_info, which already
    // reads chunks, and is clamped to the largest size libpng accepts.
    png_set_chunk_malloc_max(png, limits.max_alloc > PNG_SIZE_MAX ? PNG_SIZE_MAX : limits.max_alloc);
    png_read_info(png, info);
    const int colour = png_get_color_type(png, info);
    // Three expansions leave only whole-byte samples: palette entries become RGB, 1, 2 and 4-bit
    // grey becomes 8-bit, and transparency data becomes an alpha channel. A palette file with
    // transparency thus ends with 4 channels, a 2-bit grey one without it with 1. 16-bit samples
    // keep PNG's big-endian order.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    // From here on the getters describe the expanded layout: a palette image reports 3 or 4
    // channels instead of 1. Reading them earlier would size the buffer wrongly.
    png_read_update_info(png, info);
    raster.width = png_get_image_width(png, info);
    raster.height = png_get_image_height(png, info);
    raster.channels = png_get_channels(png, info);
    raster.bit_depth = png_get_bit_depth(png, info);
    // No C++ object may live across a jump back to setjmp: the checks end their scope first.
    bool fits = true;
    {
      auto checked = check_limits(raster.width, raster.height, raster.bytes_per_pixel(), limits);
      if (!checked) {
        message = std::move(checked.error());
        fits = false;
      }
    }
    // Jumps rather than returns, so the libpng state is released in the same place as after a
    // decoding error.
    if (!fits) png_longjmp(png, 1);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    raster.samples.resize(row_bytes * raster.height);
    rows.resize(raster.height);
    // The row pointers lead into samples, which must not be resized again before the image is
    // read.
    for (std::uint32_t y = 0; y < raster.height; ++y) rows[y] = raster.samples.data() + y * row_bytes;
    png_read_image(png, rows.data());
    done = true;
  }
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  if (!done) return std::unexpected(message);
  return raster;
}

// The manager must stay the first member: libjpeg hands back a pointer to it, and error_exit casts
// that pointer to the whole struct.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  std::string message;
};

std::expected<Raster, std::string> decode_jpeg(std::string_view bytes, const DecodeLimits& limits) {
  // Zeroed so that jpeg_destroy_decompress finds no memory manager to free if creation itself
  // fails.
  jpeg_decompress_struct jpeg{};
  JpegErrors errors{};
  // Fills in the default handlers, so it has to run before the two replacements below or it would
  // overwrite them.
  jpeg.err = jpeg_std_error(&errors.manager);
  // libjpeg requires that this handler not return, and its default one ends the process. This one
  // keeps the text and jumps back to decode_jpeg.
  errors.manager.error_exit = [](j_common_ptr common) {
    auto* own = reinterpret_cast<JpegErrors*>(common->err);
    char text[JMSG_LENGTH_MAX];
    common->err->format_message(common, text);
    own->message = text;
    std::longjmp(own->jump, 1);
  };
  // Drops warnings and trace messages; decoding carries on after them.
  errors.manager.emit_message = [](j_common_ptr, int) {};
  Raster raster;
  std::vector<std::uint8_t> decoded;
  volatile bool done = false;  // read after a jump back to setjmp
  if (setjmp(errors.jump) == 0) {
    jpeg_create_decompress(&jpeg);
    jpeg_mem_src(&jpeg, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&jpeg, TRUE);
    // libjpeg turns YCCK into CMYK but does not turn CMYK into RGB, so both are requested as CMYK
    // and converted by hand below. The raster still announces 3 channels.
    const bool cmyk = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
    jpeg.out_color_space = jpeg.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
    raster.width = jpeg.image_width;
    raster.height = jpeg.image_height;
    raster.channels = jpeg.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    bool fits = true;
    {
      // CMYK is measured at 4 bytes per pixel because the decoded buffer holds four components:
      // 100x100 counts as 40,000 bytes although the RGB result has 30,000.
      auto checked = check_limits(raster.width, raster.height, cmyk ? 4 : raster.channels, limits);
      if (!checked) {
        errors.message = std::move(checked.error());
        fits = false;
      }
    }
    if (!fits) std::longjmp(errors.jump, 1);
    jpeg_start_decompress(&jpeg);
    // The output dimensions and component count are valid only after jpeg_start_decompress.
    const std::size_t row_bytes = std::size_t{jpeg.output_width} * jpeg.output_components;
    decoded.resize(row_bytes * jpeg.output_height);
    // jpeg_read_scanlines advances output_scanline itself, so the row address is worked out afresh
    // on each turn.
    while (jpeg.output_scanline < jpeg.output_height) {
      JSAMPROW row = decoded.data() + std::size_t{jpeg.output_scanline} * row_bytes;
      jpeg_read_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_decompress(&jpeg);
    if (cmyk) {
      // Adobe writes inverted CMYK; each channel times K gives the RGB value.
      raster.samples.resize(std::size_t{raster.width} * raster.height * 3);
      for (std::size_t i = 0, o = 0; i < decoded.size(); i += 4, o += 3) {
        const unsigned k = decoded[i + 3];
        // A stored C of 200 with K of 128 gives 200 * 128 / 255 = 100. K of 255 leaves the channel
        // unchanged and K of 0 makes it black.
        for (int c = 0; c < 3; ++c) raster.samples[o + c] = static_cast<std::uint8_t>(decoded[i + c] * k / 255);
      }
    } else {
      raster.samples = std::move(decoded);
    }
    done = true;
  }
  jpeg_destroy_decompress(&jpeg);
  if (!done) return std::unexpected(errors.message);
  return raster;
}

struct GifSource {
  std::string_view bytes;
  std::size_t offset = 0;
};

std::expected<Raster, std::string> decode_gif(std::string_view bytes, const DecodeLimits& limits) {
  GifSource source{bytes};
  int error = 0;
  // Near the end this hands over fewer bytes than asked, and giflib treats the short count as a
  // read failure.
  GifFileType* gif = DGifOpen(&source, [](GifFileType* file, GifByteType* out, int count) -> int {
    auto* from = static_cast<GifSource*>(file->UserData);
    const std::size_t available = std::min<std::size_t>(static_cast<std::size_t>(count), from->bytes.size() - from->offset);
    std::memcpy(out, from->bytes.data() + from->offset, available);
    from->offset += available;
    return static_cast<int>(available);
  }, &error);
  if (gif == nullptr) return std::unexpected(std::string(GifErrorString(error)));
  // Needed on every way out once the file is open, as giflib owns the frames and colour maps until
  // then.
  const auto close = [&] { DGifCloseFile(gif, &error); };
  // The raster takes the size of the GIF's logical screen, not of the first frame, which may be
  // smaller or offset.
  Raster raster{static_cast<std::uint32_t>(std::max(0, gif->SWidth)), static_cast<std::uint32_t>(std::max(0, gif->SHeight)), 4, 8, {}};
  if (auto fits = check_limits(raster.width, raster.height, 4, limits); !fits) {
    close();
    return std::unexpected(fits.error());
  }
  // Reads all frames, though only the first is used, so damage in a later frame also fails the
  // call.
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    // Copied into a string before closing, since the error code is read from the object that
    // close() frees.
    const std::string message = GifErrorString(gif->Error) != nullptr ? GifErrorString(gif->Error) : "invalid GIF data";
    close();
    return std::unexpected(message);
  }
  const SavedImage& frame = gif->SavedImages[0];
  // A frame's own colour map takes precedence over the shared one. If neither exists, colours is
  // null and the picture stays fully transparent.
  const ColorMapObject* colours = frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
  GraphicsControlBlock control{};
  // Set beforehand because a frame without a control block leaves the struct as it is; the zeroed
  // value would make colour index 0 transparent.
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif, 0, &control);
  // The canvas starts as transparent black, which is what remains wherever the loops below skip a
  // pixel.
  raster.samples.assign(std::size_t{raster.width} * raster.height * 4, 0);
  const auto& desc = frame.ImageDesc;
  for (int y = 0; y < desc.Height; ++y) {
    for (int x = 0; x < desc.Width; ++x) {
      const int tx = desc.Left + x;
      const int ty = desc.Top + y;
      // Clips the frame to the screen: on a screen 100 wide, a frame at Left 90 with Width 20
      // loses its columns 10 to 19.
      if (tx < 0 || ty < 0 || tx >= static_cast<int>(raster.width) || ty >= static_cast<int>(raster.height)) continue;
      const int index = frame.RasterBits[y * desc.Width + x];
      if (index == control.TransparentColor || colours == nullptr || index >= colours->ColorCount) continue;
      // In a raster 10 wide, the pixel at tx 3, ty 2 starts at byte (2 * 10 + 3) * 4 = 92.
      std::uint8_t* pixel = raster.samples.data() + (std::size_t{static_cast<unsigned>(ty)} * raster.width + tx) * 4;
      pixel[0] = colours->Colors[index].Red;
      pixel[1] = colours->Colors[index].Green;
      pixel[2] = colours->Colors[index].Blue;
      pixel[3] = 255;
    }
  }
  close();
  return raster;
}

std::expected<Raster, std::string> decode_webp(std::string_view bytes, const DecodeLimits& limits) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected(std::string("invalid WebP data"));
  }
  // The channel count must agree with the decoding call chosen below, as it sets both the buffer
  // size and the stride.
  const std::uint8_t channels = features.has_alpha ? 4 : 3;
  if (auto fits = check_limits(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                               channels, limits);
      !fits) {
    return std::unexpected(fits.error());
  }
  Raster raster{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), channels, 8, {}};
  raster.samples.resize(std::size_t{raster.width} * raster.height * channels);
  const int stride = static_cast<int>(raster.width * channels);
  const bool decoded = features.has_alpha
                           ? WebPDecodeRGBAInto(data, bytes.size(), raster.samples.data(), raster.samples.size(), stride)
                           : WebPDecodeRGBInto(data, bytes.size(), raster.samples.data(), raster.samples.size(), stride);
  // The animation flag only selects the wording, after decoding has already failed.
  if (!decoded) return std::unexpected(std::string(features.has_animation ? "animated WebP is not supported" : "invalid WebP data"));
  return raster;
}

}  // namespace

namespace {

// The picture's size from its header; with `whole_image`, after decoding every row (one
// row buffer at a time, no picture kept) and the chunks after them.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> read_png_size(std::string_view bytes,
                                                                                  bool whole_image) {
  std::string message = "invalid PNG data";
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, keep_png_error, drop_png_warning);
  if (png == nullptr) return std::unexpected(message);
  png_infop info = png_create_info_struct(png);
  PngSource source{bytes};
  std::pair<std::uint32_t, std::uint32_t> size;
  std::vector<png_byte> row;
  volatile bool done = false;  // read after a jump back to setjmp
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    read_png_from(png, &source);
    png_read_info(png, info);
    size = {png_get_image_width(png, info), png_get_image_height(png, info)};
    if (whole_image) {
      // An interlaced file needs several passes, and each pass expects one png_read_row call for
      // every row of the full height; other files take one pass.
      const int passes = png_set_interlace_handling(png);
      png_read_update_info(png, info);
      row.resize(png_get_rowbytes(png, info));
      for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < size.second; ++y) png_read_row(png, row.data(), nullptr);
      }
      // Reads on to the end chunk, so a file cut off after its last row still fails.
      png_read_end(png, nullptr);
    }
    done = true;
  }
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  if (!done) return std::unexpected(message);
  return size;
}

}  // namespace

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> png_header_size(std::string_view bytes) {
  return read_png_size(bytes, false);
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> png_decoded_size(std::string_view bytes) {
  return read_png_size(bytes, true);
}

// Tests prefixes only; input too short for a signature does not match it.
ImageFormat sniff_image_format(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return ImageFormat::png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageFormat::jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return ImageFormat::gif;
  // Bytes 4 to 7 hold the RIFF length and are not compared; the size test keeps substr within the
  // data.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::webp;
  static constexpr std::string_view kOtherSignatures[] = {
      "BM", "II*\0", "MM\0*", std::string_view("\0\0\1\0", 4), "DDS ", "#?RADIANCE", "\x76\x2f\x31\x01",
      "farbfeld", "qoif", "8BPS"};
  // A match here changes only the error: decode_image says "not supported" instead of "could not
  // be determined".
  for (const auto signature : kOtherSignatures) {
    if (bytes.starts_with(signature)) return ImageFormat::other;
  }
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return ImageFormat::other;
  // The first four bytes are the length of the box, so the brand is looked for from byte 4.
  if (bytes.size() >= 12 && bytes.substr(4, 8) == "ftypavif") return ImageFormat::other;
  return ImageFormat::unknown;
}

// The format is taken as given and not checked against the bytes; on a mismatch the chosen decoder
// reports the failure in its own words.
std::expected<Raster, std::string> decode_image(std::string_view bytes, ImageFormat format, const DecodeLimits& limits) {
  switch (format) {
    case ImageFormat::png:
      return decode_png(bytes, limits);
    case ImageFormat::jpeg:
      return decode_jpeg(bytes, limits);
    case ImageFormat::gif:
      return decode_gif(bytes, limits);
    case ImageFormat::webp:
      return decode_webp(bytes, limits);
    case ImageFormat::other:
      return std::unexpected(std::string("this image format is not supported"));
    case ImageFormat::unknown:
      break;
  }
  return std::unexpected(std::string("the image format could not be determined"));
}

}  // namespace kiv
