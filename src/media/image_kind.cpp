/*
 * Tells the image kind from the first bytes and names its extension, reading neither file name nor
 * declared content type.
 */
#include "media/image_kind.hpp"

namespace kiv {

std::optional<ImageKind> recognise_image_kind(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.size() >= 8 && bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return ImageKind::png;
  // The length tests rise with the signatures, 3, 6 and then 12 bytes, so a short input ends as
  // unknown.
  if (bytes.size() < 3) return std::nullopt;
  if (bytes.starts_with("\xff\xd8\xff"sv)) return ImageKind::jpeg;
  if (bytes.size() < 6) return std::nullopt;
  if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return ImageKind::gif;
  if (bytes.size() < 12) return std::nullopt;
  // Bytes 4 to 7 hold the RIFF size, which differs per file, so they are skipped.
  if (bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return ImageKind::webp;
  return std::nullopt;
}

std::string_view image_kind_extension(ImageKind kind) {
  switch (kind) {
    case ImageKind::png:
      return "png";
    case ImageKind::jpeg:
      return "jpg";
    case ImageKind::gif:
      return "gif";
    case ImageKind::webp:
      return "webp";
  }
  // Reached only by a value outside the enumerators.
  return "png";
}

}  // namespace kiv
