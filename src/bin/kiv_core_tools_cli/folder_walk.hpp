#pragma once

#include <sys/stat.h>

#include <functional>
#include <string_view>

#include "file_system.hpp"

namespace kiv::tools_cli {

struct FolderWalkRules {
  // Entries whose name this refuses are neither listed nor entered.
  std::function<bool(std::string_view name)> skips_name;
  // Whether a folder that is itself a symbolic link is left unlisted, the
  // walk's own starting folder included.
  bool refuses_linked_folders = false;
};

// Calls `on_file` for every regular file (links followed) under `folder`,
// depth-first in listing order: a sub-folder's files come where the
// sub-folder was met. Walks with its own stack, so depth costs no call stack,
// and never enters a folder already open higher up on the same branch, so a
// link cycle ends that branch. Folders that cannot be listed and entries whose
// metadata cannot be read are passed over.
void walk_files_depth_first(const fs::path& folder, const FolderWalkRules& rules,
                            const std::function<void(const fs::path& file, std::string_view name,
                                                     const struct stat& info)>& on_file);

}  // namespace kiv::tools_cli
