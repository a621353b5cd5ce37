#pragma once

// Thumbnails of local images: which paths may be read (media folders, or an image the
// conversation recorded inside a project's files folder), and the scaled PNG.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "records/tool_runtime_records.hpp"

namespace kiv {

inline constexpr std::uint64_t kMaxThumbnailSourceBytes = 67'108'864;

// maxSize limited to 16..1024; 256 when absent.
std::uint32_t thumbnail_box_side(std::optional<std::uint32_t> max_size);

std::expected<std::filesystem::path, std::string> resolve_thumbnail_path(
    const std::vector<std::filesystem::path>& folders, std::string_view path,
    const std::vector<std::string>& recorded_paths);

// {"dataUrl", "height", "ok", "sourceHeight", "sourceWidth", "width"}.
std::expected<Json, std::string> render_image_thumbnail(const std::filesystem::path& path, std::uint32_t side);

// The command body: trimmed path, media_roots for the project folder as sent, then the two.
std::expected<Json, std::string> read_local_image_thumbnail(const ReadThumbnailRequest& request);

}  // namespace kiv
