#include "image_prepare.hpp"

#include <algorithm>
#include <cmath>

#include "base64.hpp"
#include "jpeg_encode.hpp"
#include "lanczos_resample.hpp"
#include "picture.hpp"

namespace kiv::tools_cli {
namespace {

constexpr std::uint32_t kViewImageMaxSide = 768;

// The box is computed in single precision, which for some sides truncates
// to 767; the fit inside it keeps the aspect ratio in double precision.
// A box side that truncates to 0 counts as 1, so a long strip keeps its
// length and stays at least one pixel thick.
PictureSize bounded_size(PictureSize stored) {
  const auto [width, height] = stored;
  const std::uint32_t longer = std::max(width, height);
  if (longer <= kViewImageMaxSide) return {width, height};
  const float scale = static_cast<float>(kViewImageMaxSide) / static_cast<float>(longer);
  const auto box_width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<float>(width) * scale));
  const auto box_height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<float>(height) * scale));
  const double ratio = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  const auto fitted = [ratio](std::uint32_t side) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(side * ratio)));
  };
  return {fitted(width), fitted(height)};
}

std::optional<std::string> viewable_jpeg(std::string_view bytes) {
  auto picture = decode_picture(bytes, bounded_size);
  if (!picture) return std::nullopt;
  const PictureSize size = bounded_size(picture->stored);
  if (size != PictureSize{picture->width, picture->height}) {
    picture = resample_lanczos3(*picture, size.width, size.height);
  }
  return encode_jpeg(*picture);
}

}  // namespace

JsonValue prepare_view_image_item(std::string_view bytes, const std::string& path,
                                  std::string_view fallback_mime_type) {
  const auto jpeg = viewable_jpeg(bytes);
  const std::string_view mime_type = jpeg ? std::string_view("image/jpeg") : fallback_mime_type;
  JsonValue::Object item;
  item["path"] = path;
  item["image_url"] = "data:" + std::string(mime_type) + ";base64," + base64_encode(jpeg ? *jpeg : bytes);
  return item;
}

}  // namespace kiv::tools_cli
