/*
 * Walks a folder tree with an explicit stack of open folders. Each turn takes the next name from
 * the top folder; a sub-folder is pushed and finished before its parent goes on, and a folder with
 * no names left is popped. A folder's names are read in full when it is pushed, so no directory
 * handle stays open during the descent.
 */
#include "folder_walk.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace kiv::tools_cli {
namespace {

struct OpenFolder {
  fs::path path;
  std::vector<std::string> names;
  std::size_t next = 0;
  dev_t device;
  ino_t inode;
};

class FolderStack {
 public:
  explicit FolderStack(const FolderWalkRules& rules) : rules_(rules) {}

  void open(const fs::path& folder, const struct stat& info) {
    if (rules_.refuses_linked_folders) {
      // The info passed in describes a link's target, so only a separate look at the entry itself
      // shows that it is a link.
      const auto entry = status_of_entry(folder);
      if (entry && S_ISLNK(entry->st_mode)) return;
    }
    // Only folders still on the stack count, so one reached through two sibling links is walked
    // twice.
    const bool on_branch = std::any_of(stack_.begin(), stack_.end(), [&](const OpenFolder& open_folder) {
      return open_folder.device == info.st_dev && open_folder.inode == info.st_ino;
    });
    if (on_branch) return;
    auto names = list_folder_names(folder);
    if (!names) return;
    stack_.push_back({folder, std::move(*names), 0, info.st_dev, info.st_ino});
  }

  std::vector<OpenFolder>& folders() { return stack_; }

 private:
  const FolderWalkRules& rules_;
  std::vector<OpenFolder> stack_;
};

}  // namespace

void walk_files_depth_first(const fs::path& folder, const FolderWalkRules& rules,
                            const std::function<void(const fs::path& file, std::string_view name,
                                                     const struct stat& info)>& on_file) {
  const auto top = status_following_links(folder);
  if (!top) return;
  FolderStack stack(rules);
  stack.open(folder, *top);
  auto& folders = stack.folders();
  while (!folders.empty()) {
    OpenFolder& current = folders.back();
    if (current.next == current.names.size()) {
      folders.pop_back();
      continue;
    }
    // The index moves on before any descent, and `current` must not be used after open(), whose
    // push may reallocate the stack.
    const std::string name = current.names[current.next++];
    if (rules.skips_name && rules.skips_name(name)) continue;
    const fs::path path = current.path / name;
    const auto info = status_following_links(path);
    if (!info) continue;
    if (S_ISDIR(info->st_mode)) {
      stack.open(path, *info);
    } else if (S_ISREG(info->st_mode)) {
      on_file(path, name, *info);
    }
  }
}

}  // namespace kiv::tools_cli
