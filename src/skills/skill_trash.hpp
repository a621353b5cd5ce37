#pragma once

// The Skill trash: <user skills>/.Trash. Deleting moves an installed Skill's folder there
// with a .kiv-deleted.json record; trashed Skills can be listed and removed for good,
// one or all. Nothing is ever moved back.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "base/json.hpp"

namespace kiv {

// The trash folder, created with its missing parents.
std::expected<std::filesystem::path, std::string> skill_trash_dir(const AppHandle& app);

// The `deletedAt` text of a trashed folder's record; none when the record is missing,
// unreadable, not JSON, not an object or lacks a text `deletedAt`.
std::optional<std::string> read_trash_record(const std::filesystem::path& folder);

// Milliseconds since 1970 for the suffix of a trash name that is already taken.
using UnixMillisClock = std::function<std::uint64_t()>;

// {ok, skillId, trashedAt}: moves the installed Skill's folder into the trash and drops
// its entry from skill-state.json.
std::expected<Json, std::string> delete_local_skill(AppHandle& app, const std::string& skill_id,
                                                    const UnixMillisClock& clock);
// {trashRoot, skills}: the trashed folders, newest first.
std::expected<Json, std::string> list_trashed_skills(const AppHandle& app);
// {ok, skillId}: removes the trashed folder of that exact name.
std::expected<Json, std::string> permanently_delete_trashed_skill(const AppHandle& app, const std::string& skill_id);
// {ok, deleted}: removes every trashed folder; plain files stay.
std::expected<Json, std::string> empty_skill_trash(const AppHandle& app);

}  // namespace kiv
