/*
 * Decodes the first frame of an in-memory GIF into an RGB picture the size of its logical screen.
 * giflib pulls bytes through read_gif_bytes while decode_gif goes through the records in order,
 * passing over extensions but noting the transparent index, until it meets an image. That frame's
 * indices are read in full and then painted through its palette. A stream that fails or ends
 * before then gives nothing.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "picture.hpp"

namespace kiv::tools_cli {
namespace {

constexpr std::uint64_t kGifDecodedBytesPerPixel = 4;  // RGBA canvas

// `at` never passes the end of `bytes`, so the subtraction in read_gif_bytes cannot wrap.
struct GifSource {
  std::string_view bytes;
  std::size_t at = 0;
};

// Near the end this gives fewer bytes than asked, then 0, which giflib treats as a failed read.
int read_gif_bytes(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(length), source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, count);
  source->at += count;
  return static_cast<int>(count);
}

// Lets unique_ptr release the giflib handle on every return; a close error is dropped, as the
// picture no longer depends on it.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// The transparent colour index a graphic control extension announces, or -1.
int transparent_index(const GifByteType* block) {
  // block[0] is the payload length; the flags follow in block[1] and the colour index in block[4],
  // so fewer than four payload bytes hold no index.
  if (block == nullptr || block[0] < 4) return -1;
  return (block[1] & 0x01) != 0 ? block[4] : -1;
}

// Reads the frame's colour indices row by row, in file order, placing
// interlaced rows where they belong.
bool read_frame_indices(GifFileType* gif, int width, int height, bool interlaced, std::vector<GifByteType>& indices) {
  indices.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  // Interlaced rows arrive in four passes: for a height of 10 they are 0 8, then 4, then 2 6, then
  // 1 3 5 7 9.
  static constexpr int kPassStart[] = {0, 4, 2, 1};
  static constexpr int kPassStep[] = {8, 8, 4, 2};
  const int passes = interlaced ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = interlaced ? kPassStart[pass] : 0;
    const int step = interlaced ? kPassStep[pass] : 1;
    for (int y = start; y < height; y += step) {
      if (DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width) !=
          GIF_OK) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<Picture> decode_gif(std::string_view bytes) {
  GifSource source{bytes};
  int error = 0;
  const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, read_gif_bytes, &error));
  if (!gif) return std::nullopt;
  const int screen_width = gif->SWidth;
  const int screen_height = gif->SHeight;
  if (screen_width <= 0 || screen_height <= 0) return std::nullopt;
  // Checked before the canvas is allocated, and counted at four bytes a pixel although the result
  // stores three.
  if (!fits_decode_limit(static_cast<std::uint64_t>(screen_width), static_cast<std::uint64_t>(screen_height),
                         kGifDecodedBytesPerPixel)) {
    return std::nullopt;
  }
  // Kept across records because the graphic control extension comes before the image it applies
  // to; -1 matches no index.
  int transparent = -1;
  while (true) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return std::nullopt;
    if (record == TERMINATE_RECORD_TYPE) return std::nullopt;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparent_index(block);
      // The remaining sub-blocks must be read until the block is null, or the next record type
      // would be taken from the middle of extension data.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return std::nullopt;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return std::nullopt;
    const GifImageDesc& frame = gif->Image;
    // A frame's own palette takes precedence over the screen's shared one.
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colors == nullptr || frame.Width <= 0 || frame.Height <= 0) return std::nullopt;
    std::vector<GifByteType> indices;
    if (!read_frame_indices(gif.get(), frame.Width, frame.Height, frame.Interlace, indices)) return std::nullopt;

    // The first frame on the logical screen; uncovered and transparent
    // pixels keep the empty canvas.
    Picture picture;
    picture.width = static_cast<std::uint32_t>(screen_width);
    picture.height = static_cast<std::uint32_t>(screen_height);
    picture.channels = 3;
    picture.pixels.assign(static_cast<std::size_t>(screen_width) * static_cast<std::size_t>(screen_height) * 3, 0);
    for (int y = 0; y < frame.Height; ++y) {
      const int canvas_y = frame.Top + y;
      if (canvas_y < 0 || canvas_y >= screen_height) continue;
      for (int x = 0; x < frame.Width; ++x) {
        // A frame may reach past the screen: with Left 5 and Width 10 on a screen 12 wide, only x
        // 0 to 6 are painted.
        const int canvas_x = frame.Left + x;
        if (canvas_x < 0 || canvas_x >= screen_width) continue;
        const int index = indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.Width) + static_cast<std::size_t>(x)];
        // An index beyond the palette would read past its colours, so that pixel stays black like
        // a transparent one.
        if (index == transparent || index >= colors->ColorCount) continue;
        const GifColorType& color = colors->Colors[index];
        std::uint8_t* pixel =
            picture.pixels.data() + (static_cast<std::size_t>(canvas_y) * static_cast<std::size_t>(screen_width) +
                                     static_cast<std::size_t>(canvas_x)) * 3;
        pixel[0] = color.Red;
        pixel[1] = color.Green;
        pixel[2] = color.Blue;
      }
    }
    return picture;
  }
}

}  // namespace kiv::tools_cli
