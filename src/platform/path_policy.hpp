#pragma once

// The folders the program may read and write for the agent and the local media commands,
// and the checks every handed-in path goes through. Failures carry a message and a code.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

inline constexpr std::string_view kInvalidPathCode = "INVALID_PATH";
inline constexpr std::string_view kPathOutsideAllowedRootsCode = "PATH_OUTSIDE_ALLOWED_ROOTS";

struct ToolPathError {
  std::string message;
  std::string code;
};

// True when the folder is too broad for a project folder: at most one name component
// ("/" or "/x"), or the home folder (canonicalised when possible) lies in or is it.
bool path_component_check(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);

// The canonical path; a missing tail is appended to its nearest canonical ancestor.
std::expected<std::filesystem::path, ToolPathError> normalize_tool_path(const std::filesystem::path& path);

struct PathPolicy {
  std::filesystem::path workspace;
  std::vector<std::filesystem::path> read_roots;   // canonical, sorted, unique
  std::vector<std::filesystem::path> write_roots;  // canonical, sorted, unique
};

std::expected<PathPolicy, ToolPathError> resolve_workspace_folder(const std::vector<std::filesystem::path>& read_roots,
                                                                  const std::vector<std::filesystem::path>& write_roots,
                                                                  const std::filesystem::path& workspace);

enum class PathAccess { read, write };

// "<path> is outside the folders Kiv may read|write. ..." (PATH_OUTSIDE_ALLOWED_ROOTS).
ToolPathError outside_roots_error(const std::filesystem::path& path, PathAccess access);

// "." dropped, ".." removes the name before it (and is dropped at the root or the start),
// repeated and trailing separators leave no trace. Nothing on disk is consulted.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// The resolved path of a text, relative texts joined to `base` (the workspace when none),
// which must lie in one of the policy's read (or write) roots.
std::expected<std::filesystem::path, ToolPathError> check_tool_path(const PathPolicy& policy, std::string_view text,
                                                                    const std::optional<std::filesystem::path>& base,
                                                                    PathAccess access);

// check_tool_path for reading, relative texts resolved against an allowed workdir folder
// when one is given, else against the workspace.
std::expected<std::filesystem::path, ToolPathError> check_read_path(const PathPolicy& policy, std::string_view text,
                                                                    const std::optional<std::string>& workdir);

// A copy may write only below a folder named ".kiv-files" (never the folder itself), with
// no link on the way, and never into the per-user tree's own state: its settings.json and
// its accounts, builtin and dock-mirrors folders.
std::expected<std::filesystem::path, ToolPathError> check_copy_destination(const std::filesystem::path& destination);

// The sign-in session lives in <app data>/auth: nothing there may be a copy source.
std::expected<void, ToolPathError> check_copy_source(const std::filesystem::path& resolved_source);

}  // namespace kiv
