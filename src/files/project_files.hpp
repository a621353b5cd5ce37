#pragma once

// A project's root folder: its standard sub-folders, its generated assets, and the copy
// of its cache folders when the project gets a (new) saved path.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "files/files_state.hpp"
#include "files/project_paths.hpp"

namespace kiv {

struct SavedProjectPaths {
  std::string path;
  std::optional<std::string> previous_path;
};

// Creates skills, assets, storyboard, renders, tmp and an empty KIV.md where missing.
std::expected<KivFilesPaths, std::string> ensure_project_files(const KivFilesState& state,
                                                               const std::optional<std::string>& project_path);

// Command bodies (the caller holds the lock).
std::expected<KivFilesPaths, std::string> ensure_project_dirs(KivFilesState& state,
                                                              const std::optional<std::string>& aep_path);
std::expected<KivFilesPaths, std::string> migrate_project_cache_files(KivFilesState& state, std::string_view aep_path);

// Writes <project root>/assets/<name>.<extension>, replacing a file of that name.
std::expected<std::filesystem::path, std::string> save_project_asset(const KivFilesState& state, std::string_view name,
                                                                     std::string_view bytes,
                                                                     std::string_view extension);

// Copies a cache folder's top-level entries except "tmp" into a project root.
std::expected<void, std::string> copy_project_cache_tree(const std::filesystem::path& cache_dir,
                                                         const std::filesystem::path& project_root);

// The saved paths of a "save_project" tool result: none when it saved nothing.
std::expected<std::optional<SavedProjectPaths>, std::string> saved_project_paths_from_result(const Json& result);

// Moves the files of the project before its save into the saved project's root; on
// failure the current project is put back.
std::expected<KivFilesPaths, std::string> migrate_saved_project_files(
    const std::shared_ptr<KivFilesState>& state,
    const std::expected<std::optional<SavedProjectPaths>, std::string>& saved);

}  // namespace kiv
