#pragma once

// The four image kinds a generated image or a skill cover may be, told apart by their
// leading bytes alone (signature table: PNG, then JPEG, GIF and WebP), with the file
// extension each is stored under.
#include <optional>
#include <string_view>

namespace kiv {

enum class ImageKind { png, jpeg, gif, webp };

std::optional<ImageKind> recognise_image_kind(std::string_view bytes);

// "png", "jpg", "gif" or "webp".
std::string_view image_kind_extension(ImageKind kind);

}  // namespace kiv
