/*
 * Picks the decoder by the leading bytes alone and reports a stored size even when the decoder
 * leaves it zero.
 */
#include "picture.hpp"

namespace kiv::tools_cli {

namespace {

std::optional<Picture> decode_any(std::string_view bytes, ShownSize shown) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return decode_png(bytes);
  if (bytes.starts_with("\xFF\xD8\xFF")) return decode_jpeg(bytes, shown);
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return decode_gif(bytes);
  // RIFF is a container for several formats, so the name at offset 8 must also be WEBP.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return decode_webp(bytes);
  return std::nullopt;
}

}  // namespace

std::optional<Picture> decode_picture(std::string_view bytes, ShownSize shown) {
  auto picture = decode_any(bytes, shown);
  if (picture && picture->stored == PictureSize{}) picture->stored = {picture->width, picture->height};
  return picture;
}

}  // namespace kiv::tools_cli
