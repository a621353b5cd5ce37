#pragma once

// Showing a Skill's folder, or the user Skills folder, in the file manager.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "base/json.hpp"

namespace kiv {

using FolderOpener = std::function<std::expected<void, std::string>(const std::string& path)>;

// The folder to open: the user Skills folder (created when missing) without an id, else
// the Skill's folder.
std::expected<std::filesystem::path, std::string> skill_folder_to_open(const AppHandle& app,
                                                                       const std::optional<std::string>& skill_id);

// Opens the folder; {ok: true, path} or "failed to open Skill folder <path>: <cause>".
std::expected<Json, std::string> open_skill_folder(const std::filesystem::path& folder, const FolderOpener& opener);

}  // namespace kiv
