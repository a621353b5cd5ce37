/*
 * Turns folder walks into two kinds of listing: bare relative paths for a skill, and JSON entries
 * with kind and size. Both append to the caller's container, so several folders can be gathered by
 * repeated calls.
 */
#include "skill_walks.hpp"

#include <algorithm>

#include "folder_walk.hpp"
#include "unicode_text.hpp"

namespace kiv::tools_cli {
namespace {

constexpr std::string_view kReadmeName = "README.md";

}  // namespace

void collect_skill_file_paths(const fs::path& skill_dir, const fs::path& folder, bool readme_only,
                              std::vector<std::string>& paths) {
  const FolderWalkRules rules{[](std::string_view name) { return name.starts_with('.'); }, true};
  walk_files_depth_first(folder, rules, [&](const fs::path& file, std::string_view name, const struct stat&) {
    if (readme_only && name != kReadmeName) return;
    const auto relative = strip_leading_components(file, skill_dir);
    // A file that does not lie under the skill folder has no relative path and is left out.
    if (!relative) return;
    std::string text = lossy_utf8(*relative);
    // Each backslash is replaced, including one that is part of a file name.
    std::replace(text.begin(), text.end(), '\\', '/');
    paths.push_back(std::move(text));
  });
}

void list_skill_files(const fs::path& root, const fs::path& folder, std::string_view kind,
                      JsonValue::Array& entries) {
  // Using the parent keeps the root's own name in the path: for root /a/skills, the file
  // /a/skills/x/f.md is listed as skills/x/f.md.
  const fs::path base = parent_of(root).value_or(fs::path());
  walk_files_depth_first(folder, FolderWalkRules{}, [&](const fs::path& file, std::string_view, const struct stat&) {
    // The size is read afresh when the entry is built.
    const auto info = status_following_links(file);
    JsonValue::Object entry;
    entry["path"] = lossy_utf8(strip_leading_components(file, base).value_or(file.native()));
    entry["absolutePath"] = path_text(file);
    entry["kind"] = kind;
    // A file whose status can no longer be read is still listed, with size 0.
    entry["size"] = static_cast<std::uint64_t>(info ? info->st_size : 0);
    entries.emplace_back(std::move(entry));
  });
}

}  // namespace kiv::tools_cli
