#pragma once

#include <vector>

#include "file_system.hpp"

namespace kiv::tools_cli {

// HOME joined with .local/share/app.velmor.kiv; relative when HOME is unset
// or not UTF-8.
fs::path default_app_data_dir();

// The folders that hold skills, in the order their skills take precedence:
// the per-user ".kiv-files" folders (only with the default application data
// folder and USERPROFILE set), the resource folder's KivSkills (or its
// parent's), the application data folder's KivSkills.
std::vector<fs::path> find_skill_roots(const fs::path& app_data_dir, const fs::path& resource_dir);

// Appends each candidate that is a directory (links followed), in order.
void keep_existing_skill_roots(std::vector<fs::path>& roots, std::vector<fs::path> candidates);

}  // namespace kiv::tools_cli
