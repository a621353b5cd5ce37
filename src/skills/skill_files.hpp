#pragma once

// The file tests and removal the Skill folders' code shares; links are followed.
#include <filesystem>
#include <system_error>

namespace kiv {

// Whether the path's metadata can be read.
bool has_followed_metadata(const std::filesystem::path& path);
bool is_followed_folder(const std::filesystem::path& path);
bool is_followed_regular_file(const std::filesystem::path& path);
// Removes the folder with everything in it; the failure, or an empty code.
std::error_code remove_folder_tree(const std::filesystem::path& folder);

}  // namespace kiv
