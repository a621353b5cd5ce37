#pragma once

// Where the per-user folders and the current project's root are, and settings.json.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "files/files_state.hpp"

namespace kiv {

inline constexpr std::string_view kInvalidProjectPath = "Expected an absolute .aep or .aepx path without traversal";

struct KivFilesPaths {
  std::filesystem::path system_root;
  std::filesystem::path settings;
  std::filesystem::path skills;
  std::filesystem::path builtin;
  std::filesystem::path accounts;
  std::filesystem::path cache;
  std::filesystem::path project_root;
  bool project_files_enabled = true;
  bool project_is_cached = true;
};

// An absolute .aep/.aepx path with "/" separators and no "." or ".." piece.
std::expected<std::string, std::string> normalize_project_path(std::string_view path);

// normalize_project_path of a path that may be absent.
std::expected<std::optional<std::string>, std::string> normalize_optional_project_path(
    const std::optional<std::string>& path);

// <root>/cache/projects/<sha256 of the key>; drive and network keys are lower-cased first.
std::filesystem::path project_cache_dir(const KivFilesState& state, const std::optional<std::string>& project_path);

// settings.json as an object; a missing file reads as projectFilesEnabled true.
std::expected<Json, std::string> read_kiv_settings(const KivFilesState& state);

std::expected<KivFilesPaths, std::string> build_kiv_files_paths(const KivFilesState& state,
                                                                const std::optional<std::string>& project_path);

// Makes a normalized path, or none, the current project. Closing a project starts a
// fresh unsaved-project key.
void set_current_project(KivFilesState& state, std::optional<std::string> project_path);

// The project path named by runtime project information: a normalized path, or none for
// null or "". Anything but an object with a text or null `projectPath` is refused.
std::expected<std::optional<std::string>, std::string> project_path_from_info(const Json& project_info);

// Applies project information to the current project under the lock.
std::expected<void, std::string> track_active_project_path(const std::shared_ptr<KivFilesState>& state,
                                                           const Json& project_info);

std::expected<Json, std::string> serialize_kiv_files_paths_value(const KivFilesPaths& paths);
std::expected<std::string, std::string> serialize_kiv_files_paths_json(const KivFilesPaths& paths);

// Command bodies; the caller holds the lock.
std::expected<KivFilesPaths, std::string> kiv_files_paths(KivFilesState& state,
                                                          const std::optional<std::string>& aep_path);
std::expected<KivFilesPaths, std::string> set_project_files_enabled(KivFilesState& state, bool enabled);

}  // namespace kiv
