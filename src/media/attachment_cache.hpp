#pragma once

// Walks of the whole attachment store: its size for the settings page, and the clear
// that keeps only the ids the page still needs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kUnsafeCacheDirectory = "refusing an unsafe attachment cache directory";
inline constexpr std::string_view kLinkInCache = "refusing a symbolic link in the attachment cache";
inline constexpr std::string_view kInvalidAttachmentId = "invalid attachment id";

struct AttachmentCacheStats {
  std::uint64_t sizeBytes = 0;
  std::uint64_t fileCount = 0;
};

Json cache_stats_json(const AttachmentCacheStats& stats);

enum class CacheDirState { absent, present };

// Looks at the folder itself without following a link: a real folder is present, a
// missing one absent; a file or a link (even to a folder) is refused.
std::expected<CacheDirState, std::string> inspect_attachment_cache_dir(const std::filesystem::path& dir);

enum class LinkPolicy { skip, refuse };

// Adds the length and count of every file below `dir` (depth first, links not followed:
// skipped or refused) to `totals`. The first error ends the walk.
std::expected<void, std::string> measure_attachment_cache(const std::filesystem::path& dir,
                                                          AttachmentCacheStats& totals, LinkPolicy links);

// Removes every id folder of `root` whose name is not in `keep_ids` (byte for byte).
// Nothing is removed unless every kept id, every folder name and every folder to remove
// has passed its checks first.
std::expected<void, std::string> clear_attachment_cache_dir(const std::filesystem::path& root,
                                                            const std::vector<std::string>& keep_ids);

// The command bodies: each holds the store lock for its whole run.
std::expected<AttachmentCacheStats, std::string> attachment_cache_stats();
std::expected<void, std::string> clear_attachment_cache(const std::vector<std::string>& keep_ids);

}  // namespace kiv
