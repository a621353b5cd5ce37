#pragma once

// Storyboard pages: the storyboard folder of a project's files folder, its HTML page and
// the drawings and style frames the page refers to, each checked before it is returned.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kiv {

// The one text every refusal of the storyboard commands gives.
inline constexpr std::string_view kStoryboardMessage = "分镜文件无法读取，请重新生成分镜。";

std::expected<std::filesystem::path, std::string> storyboard_page_path(const std::filesystem::path& home,
                                                                      std::string_view directory);

std::expected<std::string, std::string> read_storyboard_file(const std::filesystem::path& folder,
                                                             std::string_view relative, std::uint64_t limit);

// {"html": ..., "images": {reference: data URL}}.
std::expected<Json, std::string> read_storyboard_page(const std::filesystem::path& home, std::string_view directory,
                                                      const std::vector<std::string>& image_paths);

}  // namespace kiv
