#pragma once

// Reading a reference image the page or the agent names: only from the program's media
// folders (and the per-user .kiv-files tree), never through a link, PNG, JPEG, GIF, WebP
// or SVG of at most 25 MiB.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "records/tool_runtime_records.hpp"

namespace kiv {

inline constexpr std::uint64_t kMaxReferenceBytes = 26'214'400;

// {"bytes": [...], "filename": ..., "mimeType": ...}, or the refusal.
std::expected<Json, std::string> read_image_reference(const std::vector<std::filesystem::path>& folders,
                                                      std::string_view path);

// The folders for a request (a project folder only when it is an absolute, existing,
// not too broad folder) plus ~/.kiv-files, then read_image_reference. Blocking.
std::expected<Json, std::string> load_media_roots(const ReadThumbnailRequest& request);

}  // namespace kiv
