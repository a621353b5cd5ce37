#pragma once

// skill-state.json in the application data folder: per Skill id whether it is enabled and
// which version is installed. Listings read it leniently; the writers (enable switch,
// trash, installers) go through the one SkillStateStore, whose lock covers each writer's
// read, change and write, and fail rather than overwrite a file they cannot read.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/json.hpp"

namespace kiv {

// <app data>/skill-state.json; failure: "failed to resolve Kiv app data directory: " + cause.
std::expected<std::filesystem::path, std::string> skill_state_path();

// The parsed state; a missing, unreadable or non-JSON file, or no app data folder, reads as {}.
Json read_skill_state();

// The trimmed `version` text of the entry named `key` when it is a non-blank text.
std::optional<std::string> read_version_field(std::string_view key, const Json& state);

// The entry's `enabled` when it is a boolean, else true.
bool skill_state_enabled(const Json& state, std::string_view skill_id);

// Replaces the entry whole with {enabled, updatedAt = now, version}; a state that is not
// an object becomes {} first.
void set_skill_state_entry(Json& state, const std::string& skill_id, bool enabled,
                           const std::optional<std::string>& version);

// Removes the member when the state is an object holding it.
void remove_skill_state_entry(Json& state, const std::string& skill_id);

// The file's bytes: two-space indentation, keys ascending, no final line feed.
std::expected<std::string, std::string> encode_skill_state(const Json& state);

// Reads the file for a change: missing gives {}, any other read failure the system's
// text, text that is not JSON the JSON reader's text.
std::expected<Json, std::string> read_skill_state_strict(const std::filesystem::path& path);

class SkillStateStore {
 public:
  using Change = std::function<std::expected<void, std::string>(Json& state)>;

  // Under the lock: resolves the path, reads the file strictly, applies the change and,
  // when the change succeeds, writes the whole state back atomically.
  std::expected<void, std::string> update(const Change& change);

 private:
  std::mutex mutex_;
};

// The application's one store, registered on first use.
SkillStateStore& skill_state_store(AppHandle& app);

}  // namespace kiv
