#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "file_system.hpp"
#include "json_value.hpp"

namespace kiv::tools_cli {

// Appends the path, relative to the skill folder and with "/" separators, of
// every file under `folder`; with `readme_only` only files named README.md.
// Dot-named entries and linked folders are left out.
void collect_skill_file_paths(const fs::path& skill_dir, const fs::path& folder, bool readme_only,
                              std::vector<std::string>& paths);

// Appends one entry {absolutePath, kind, path, size} for every file under
// `folder`, following links; `path` is relative to the parent of `root`.
void list_skill_files(const fs::path& root, const fs::path& folder, std::string_view kind,
                      JsonValue::Array& entries);

}  // namespace kiv::tools_cli
