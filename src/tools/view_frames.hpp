#pragma once

// view_frames: up to four local still images, each scaled to fit a model's context
// (768 on the longer side, 2048 for detail "high"), re-encoded (JPEG quality 82 flattened
// onto dark grey, or PNG for "high") and returned as data URLs with their frame labels.
// A missing file in a snapshot folder is matched to its frame or answered with the
// nearest snapshot names.
#include <cstdint>
#include <expected>
#include <string_view>

#include "base/json.hpp"
#include "platform/path_policy.hpp"
#include "tools/core_tool_result.hpp"

namespace kiv {

inline constexpr std::uint64_t kMaxViewedImageBytes = 20ULL * 1024 * 1024;

std::expected<Json, CoreToolError> view_frames_tool(const PathPolicy& roots, const Json& arguments);

std::expected<Json, CoreToolError> view_image_files(const PathPolicy& roots, const Json& arguments);

// Edit distance over Unicode scalar values.
std::size_t snapshot_name_distance(std::string_view a, std::string_view b);

}  // namespace kiv
