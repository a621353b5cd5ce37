/*
 * Decodes a WebP file with libwebp into a picture of three bytes per pixel, without alpha. The
 * header is read first and decides the route: a still image is decoded directly into the picture's
 * buffer, while an animation goes through the demux library's decoder and gives its first frame.
 * Bad data and sizes over the decode limit yield nothing.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "picture.hpp"

namespace kiv::tools_cli {
namespace {

// Lets unique_ptr release the decoder on every early return.
struct AnimDecoderCloser {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

std::optional<Picture> first_animation_frame(std::string_view bytes) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  const std::unique_ptr<WebPAnimDecoder, AnimDecoderCloser> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return std::nullopt;
  WebPAnimInfo animation;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &animation)) return std::nullopt;
  // Four channels are counted because the animation decoder works on an RGBA canvas, even though
  // three are kept.
  if (!fits_decode_limit(animation.canvas_width, animation.canvas_height, 4)) return std::nullopt;
  uint8_t* rgba = nullptr;
  int timestamp = 0;
  // The frame buffer belongs to the decoder and goes away with it, so the pixels are copied out
  // below.
  if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp)) return std::nullopt;
  Picture picture;
  picture.width = animation.canvas_width;
  picture.height = animation.canvas_height;
  picture.channels = 3;
  const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
  picture.pixels.resize(count * 3);
  // Drops each fourth byte: pixel 2 is read from offsets 8 to 10 and written to 6 to 8.
  for (std::size_t i = 0; i < count; ++i) {
    picture.pixels[i * 3] = rgba[i * 4];
    picture.pixels[i * 3 + 1] = rgba[i * 4 + 1];
    picture.pixels[i * 3 + 2] = rgba[i * 4 + 2];
  }
  return picture;
}

}  // namespace

std::optional<Picture> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.has_animation) return first_animation_frame(bytes);
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  // Must come before the resize, whose size is taken from the file's header.
  if (!fits_decode_limit(width, height, features.has_alpha ? 4 : 3)) return std::nullopt;
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.channels = 3;
  picture.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  // The last argument is the row stride without padding: a width of 10 gives 30 bytes.
  if (WebPDecodeRGBInto(data, bytes.size(), picture.pixels.data(), picture.pixels.size(),
                        static_cast<int>(width) * 3) == nullptr) {
    return std::nullopt;
  }
  return picture;
}

}  // namespace kiv::tools_cli
