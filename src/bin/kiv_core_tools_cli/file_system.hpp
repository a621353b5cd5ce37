#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::tools_cli {

namespace fs = std::filesystem;

// An embedded NUL cannot be handed to the system: such a path names nothing.
bool path_has_nul(const fs::path& path);

// Metadata with links followed, or of the entry itself. A path the system
// cannot be handed (an embedded NUL) or whose metadata cannot be read gives
// nothing.
std::optional<struct stat> status_following_links(const fs::path& path);
std::optional<struct stat> status_of_entry(const fs::path& path);

bool path_exists(const fs::path& path);
bool names_directory(const fs::path& path);

// The whole file, when it is a regular file of at most `limit` bytes (a pipe is not waited
// on, a device not read); on failure the system's description of the error (a folder's is
// the system's "Is a directory"), kNotRegularText or kLargerThanLimitText.
inline constexpr std::string_view kNotRegularText = "not a regular file";
inline constexpr std::string_view kLargerThanLimitText = "larger than the limit";
std::expected<std::string, std::string> read_file_bytes(const fs::path& path, std::uint64_t limit);

// The largest SKILL.md or Skill file read, far above any real Skill's.
inline constexpr std::uint64_t kMaxSkillFileBytes = 1024 * 1024;

// The names of a folder's entries in listing order, without "." and "..";
// nothing when the folder cannot be opened. An error while listing ends the
// listing with the names read so far.
std::optional<std::vector<std::string>> list_folder_names(const fs::path& folder);

// A path as UTF-8 text, every piece that is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);

// Path components, compared as a list: a root, then names; repeated
// separators, a trailing separator and "." (except at the start of a relative
// path) do not count.
bool same_path(const fs::path& a, const fs::path& b);

// The path less its last component; nothing for the empty path and a root.
std::optional<fs::path> parent_of(const fs::path& path);

// The rest of `full` after the leading components of `base`, or nothing when
// `full` does not begin with them.
std::optional<std::string> strip_leading_components(const fs::path& full, const fs::path& base);

}  // namespace kiv::tools_cli
