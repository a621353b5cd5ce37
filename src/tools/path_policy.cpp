/*
 * Decides which file paths the tools may touch. resolve_workspace_folder turns the configured
 * roots and workspace into a PathPolicy of canonical folders, and check_read_path tests a
 * requested path against it for reading or writing. Both sides are compared with symbolic links
 * resolved, so a link inside a root that leads elsewhere is judged by its target. Failures carry a
 * code that tells an unusable path from one outside the roots.
 */
#include "tools/path_policy.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/path_components.hpp"
#include "base/unicode.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::unexpected<ToolPathError> invalid_path(std::string message) {
  return std::unexpected(ToolPathError{std::move(message), std::string(kInvalidPathCode)});
}

std::size_t name_count(const fs::path& path) {
  std::size_t count = 0;
  for (const auto& part : path_components(path)) {
    if (part != "/" && part != "..") ++count;
  }
  return count;
}

// Roots that are missing or not directories are dropped silently, so an empty result means nothing
// is allowed. Sorting comes first because std::unique removes only neighbouring duplicates.
std::vector<fs::path> canonical_folders(const std::vector<fs::path>& roots) {
  std::vector<fs::path> folders;
  for (const auto& root : roots) {
    std::error_code error;
    auto canonical = fs::canonical(root, error);
    if (error || !fs::is_directory(canonical, error) || error) continue;
    folders.push_back(std::move(canonical));
  }
  std::ranges::sort(folders);
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

}  // namespace

// True for a folder at most one name deep, or one that holds the home folder: "/" and "/Users"
// pass by depth, "/Users/me" passes when it is the home, "/Users/me/work" does not. Only home is
// resolved here; folder is compared as given.
bool path_component_check(const fs::path& folder, const std::optional<fs::path>& home) {
  if (name_count(folder) <= 1) return true;
  if (!home) return false;
  std::error_code error;
  fs::path canonical_home = fs::canonical(*home, error);
  if (error) canonical_home = *home;
  return path_has_prefix(canonical_home, folder);
}

// Resolves a path whose tail may not exist yet, by walking up to the nearest ancestor that does
// and putting the missing names back. With only /w present, /w/a/b.txt collects b.txt, then a, and
// ends as the canonical /w followed by a/b.txt.
std::expected<fs::path, ToolPathError> normalize_tool_path(const fs::path& path) {
  fs::path current = path;
  std::vector<fs::path> missing;
  while (true) {
    std::error_code error;
    fs::path canonical = fs::canonical(current, error);
    if (!error) {
      for (auto name = missing.rbegin(); name != missing.rend(); ++name) canonical /= *name;
      return canonical;
    }
    struct stat info {};
    // The name exists yet does not resolve. Treating it as missing would check the link's own
    // place instead of its target.
    if (!current.empty() && ::lstat(current.c_str(), &info) == 0) {
      return invalid_path(display_path(path) + " is a broken symbolic link.");
    }
    const auto components = path_components(current);
    if (components.empty() || components.back() == "/") return invalid_path(display_path(path) + " cannot be resolved.");
    missing.push_back(components.back());
    current = current.parent_path();
    while (!current.empty() && current.filename().empty() && current.has_relative_path()) current = current.parent_path();
  }
}

std::expected<PathPolicy, ToolPathError> resolve_workspace_folder(const std::vector<fs::path>& read_roots,
                                                                  const std::vector<fs::path>& write_roots,
                                                                  const fs::path& workspace) {
  PathPolicy policy{{}, canonical_folders(read_roots), canonical_folders(write_roots)};
  std::error_code error;
  policy.workspace = fs::canonical(workspace, error);
  if (error) return invalid_path("Kiv workspace folder is unavailable: " + os_error_text(error));
  // Only the read roots are asked, so a policy can have a workspace that is not writable.
  const bool inside = std::ranges::any_of(policy.read_roots,
                                          [&](const fs::path& root) { return path_has_prefix(policy.workspace, root); });
  if (!inside) return invalid_path("Kiv workspace folder is not inside an allowed root.");
  return policy;
}

std::expected<fs::path, ToolPathError> check_read_path(const PathPolicy& policy, std::string_view text,
                                                       const std::optional<fs::path>& base, PathAccess access) {
  const std::string_view trimmed = is_valid_utf8(text) ? trim_white_space(text) : text;
  if (trimmed.empty()) return invalid_path("path is empty.");
  if (trimmed.find('\0') != std::string_view::npos) return invalid_path("path contains a NUL byte.");
  fs::path candidate(trimmed);
  if (candidate.is_relative()) candidate = base.value_or(policy.workspace) / candidate;
  const fs::path lexical = candidate.lexically_normal();
  auto resolved = normalize_tool_path(lexical);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& roots = access == PathAccess::read ? policy.read_roots : policy.write_roots;
  const bool allowed = std::ranges::any_of(roots, [&](const fs::path& root) { return path_has_prefix(*resolved, root); });
  // The resolved path is returned, not the text given, so callers should open this one.
  if (allowed) return resolved;
  return std::unexpected(ToolPathError{display_path(lexical) + " is outside the folders Kiv may " +
                                           (access == PathAccess::read ? "read" : "write") +
                                           ". Use the Kiv workspace folder, installed Skills, attachments, or the "
                                           "current After Effects project folder.",
                                       std::string(kPathOutsideAllowedRootsCode)});
}

}  // namespace kiv
