/*
 * Decides which paths may be read, written, copied from and copied to. A requested path is
 * trimmed, joined to a base folder when relative, cleared of . and .. as text, resolved through
 * the filesystem and only then compared with the allowed roots. Resolution accepts a tail that
 * does not exist yet, so new files can be checked too. The comparison relies on canonical roots,
 * which resolve_workspace_folder prepares; copies follow separate rules built on the .kiv-files
 * and app data folders.
 */
#include "platform/path_policy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "base/path_components.hpp"
#include "base/unicode.hpp"
#include "platform/known_folders.hpp"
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

std::vector<fs::path> canonical_folders(const std::vector<fs::path>& roots) {
  std::vector<fs::path> folders;
  for (const auto& root : roots) {
    std::error_code error;
    auto canonical = fs::canonical(root, error);
    // A root that is missing or not a directory is dropped without an error and so grants nothing.
    if (error || !fs::is_directory(canonical, error) || error) continue;
    folders.push_back(std::move(canonical));
  }
  // Two roots that link to one folder are equal once canonical; unique removes only neighbours,
  // hence the sort.
  std::ranges::sort(folders);
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

}  // namespace

// True for a folder with at most one name, such as / or /srv, and for the home folder or an
// ancestor of it. With home /home/u, both /home and /home/u match, but /home/u/docs does not. Only
// home is resolved here; folder is compared as passed.
bool path_component_check(const fs::path& folder, const std::optional<fs::path>& home) {
  if (name_count(folder) <= 1) return true;
  if (!home) return false;
  std::error_code error;
  fs::path canonical_home = fs::canonical(*home, error);
  if (error) canonical_home = *home;
  return path_has_prefix(canonical_home, folder);
}

// Walks up until an ancestor resolves, then appends the stripped names in reverse order. If only
// /a exists, /a/b/c loses c, then b, and the result is the canonical /a followed by b/c.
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
    // An entry that lstat sees but canonical cannot resolve, such as a dangling link, ends the
    // walk; treating it as a missing name would hide where the link leads.
    if (!current.empty() && ::lstat(current.c_str(), &info) == 0) {
      return invalid_path(display_path(path) + " is a broken symbolic link.");
    }
    const auto components = path_components(current);
    // A relative path without an existing ancestor ends up empty here, which also keeps the loop
    // finite.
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
  // The workspace has to lie in a read root; being outside the write roots is no error here.
  const bool inside = std::ranges::any_of(policy.read_roots,
                                          [&](const fs::path& root) { return path_has_prefix(policy.workspace, root); });
  if (!inside) return invalid_path("Kiv workspace folder is not inside an allowed root.");
  return policy;
}

ToolPathError outside_roots_error(const fs::path& path, PathAccess access) {
  return ToolPathError{display_path(path) + " is outside the folders Kiv may " +
                           (access == PathAccess::read ? "read" : "write") +
                           ". Use the Kiv workspace folder, installed Skills, attachments, or the current After "
                           "Effects project folder.",
                       std::string(kPathOutsideAllowedRootsCode)};
}

// Works on the text alone, without consulting links. A .. removes the name before it and is
// dropped when there is none, so /a/../../b gives /b and ../x gives x.
fs::path normalize_path_lexically(const fs::path& path) {
  fs::path rebuilt;
  std::vector<std::string> names;
  const bool rooted = path.has_root_directory();
  for (const auto& part : path.relative_path()) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    if (text == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(text);
  }
  if (rooted) rebuilt = "/";
  for (const auto& name : names) rebuilt /= name;
  return rebuilt;
}

std::expected<fs::path, ToolPathError> check_tool_path(const PathPolicy& policy, std::string_view text,
                                                       const std::optional<fs::path>& base, PathAccess access) {
  const std::string_view trimmed = is_valid_utf8(text) ? trim_white_space(text) : text;
  if (trimmed.empty()) return invalid_path("path is empty.");
  // System calls end a path at the first NUL, so the text after it would be ignored.
  if (trimmed.find('\0') != std::string_view::npos) return invalid_path("path contains a NUL byte.");
  fs::path candidate(trimmed);
  if (candidate.is_relative()) candidate = base.value_or(policy.workspace) / candidate;
  const fs::path lexical = normalize_path_lexically(candidate);
  auto resolved = normalize_tool_path(lexical);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& roots = access == PathAccess::read ? policy.read_roots : policy.write_roots;
  // The resolved path is tested, so a link inside a root that leads outside is refused, while the
  // error shows the lexical path.
  const bool allowed = std::ranges::any_of(roots, [&](const fs::path& root) { return path_has_prefix(*resolved, root); });
  if (allowed) return resolved;
  return std::unexpected(outside_roots_error(lexical, access));
}

std::expected<fs::path, ToolPathError> check_read_path(const PathPolicy& policy, std::string_view text,
                                                       const std::optional<std::string>& workdir) {
  std::optional<fs::path> base;
  // The workdir must pass the read check itself, and a relative one starts at the workspace. A
  // blank one counts as absent: base stays empty and the workspace is used.
  if (workdir && !trim_white_space(*workdir).empty()) {
    auto folder = check_tool_path(policy, *workdir, policy.workspace, PathAccess::read);
    if (!folder) return folder;
    std::error_code error;
    if (!fs::is_directory(*folder, error)) return invalid_path("workdir " + display_path(*folder) + " is not a directory.");
    base = std::move(*folder);
  }
  return check_tool_path(policy, text, base, PathAccess::read);
}

namespace {

// The per-user tree's own state, which no copy may overwrite.
bool is_protected_user_state(const fs::path& resolved) {
  const auto home = user_profile_dir();
  if (!home) return false;
  const auto root = normalize_tool_path(normalize_path_lexically(*home / ".kiv-files"));
  if (!root) return false;
  // The settings file is matched as one exact path, while each folder below covers itself and
  // everything under it.
  if (path_components(resolved) == path_components(*root / "settings.json")) return true;
  return std::ranges::any_of(std::array{"accounts", "builtin", "dock-mirrors"},
                             [&](const char* folder) { return path_has_prefix(resolved, *root / folder); });
}

}  // namespace

std::expected<fs::path, ToolPathError> check_copy_destination(const fs::path& destination) {
  if (!destination.is_absolute() || destination.native().find('\0') != std::string::npos) {
    return invalid_path("Expected an absolute copy destination.");
  }
  // Checked before .. is removed as well as after, because /a/link/../b becomes /a/b and no longer
  // shows the link.
  if (auto unlinked = refuse_linked_path(destination); !unlinked) return invalid_path(unlinked.error());
  const fs::path lexical = normalize_path_lexically(destination);
  if (auto unlinked = refuse_linked_path(lexical); !unlinked) return invalid_path(unlinked.error());
  fs::path files_folder;
  // Starts at the parent, so a destination that is itself named .kiv-files does not count, and
  // stops at the nearest such folder above it.
  for (fs::path folder = lexical.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    if (folder.filename() == ".kiv-files") {
      files_folder = folder;
      break;
    }
  }
  if (files_folder.empty()) {
    return std::unexpected(ToolPathError{"Copy destinations must be inside a .kiv-files directory.",
                                         std::string(kPathOutsideAllowedRootsCode)});
  }
  auto resolved_folder = normalize_tool_path(files_folder);
  if (!resolved_folder) return std::unexpected(resolved_folder.error());
  auto resolved = normalize_tool_path(lexical);
  if (!resolved) return std::unexpected(resolved.error());
  // The prefix test also accepts equal paths, so the size comparison demands at least one
  // component more.
  const bool inside = path_has_prefix(*resolved, *resolved_folder) &&
                      path_components(*resolved).size() > path_components(*resolved_folder).size();
  if (!inside || is_protected_user_state(*resolved)) return std::unexpected(outside_roots_error(lexical, PathAccess::write));
  return resolved;
}

std::expected<void, ToolPathError> check_copy_source(const fs::path& resolved_source) {
  const auto data = app_data_dir();
  if (!data) return {};
  // The auth folder is resolved the same way the source is expected to be, so the prefix test
  // compares like with like.
  const auto auth = normalize_tool_path(normalize_path_lexically(*data / "auth"));
  if (auth && path_has_prefix(resolved_source, *auth)) {
    return std::unexpected(outside_roots_error(resolved_source, PathAccess::read));
  }
  return {};
}

}  // namespace kiv
