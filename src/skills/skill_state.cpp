/*
 * Reads and changes the JSON file that holds one entry per Skill id. Reading for display is
 * lenient and falls back to an empty object, while changes go through SkillStateStore::update,
 * which reads strictly so that a damaged file is not overwritten. The entry helpers work on a Json
 * value in memory and leave saving to the caller.
 */
#include "skills/skill_state.hpp"

#include "backend/shared_helpers.hpp"
#include "base/bounded_json.hpp"
#include "base/unicode.hpp"
#include "files/file_io.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

constexpr std::string_view kStateFile = "skill-state.json";

}  // namespace

std::expected<std::filesystem::path, std::string> skill_state_path() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / kStateFile;
}

// A missing, unreadable or malformed file gives an empty object. Valid JSON of another type is
// returned as it is, which is why the helpers below test is_object first.
Json read_skill_state() {
  const auto path = skill_state_path();
  if (!path) return Json::object();
  const auto text = read_text_if_exists(*path);
  if (!text || !*text) return Json::object();
  auto parsed = parse_bounded_json_or_discarded(**text);
  if (parsed.is_discarded()) return Json::object();
  return parsed;
}

std::optional<std::string> read_version_field(std::string_view key, const Json& state) {
  if (!state.is_object()) return std::nullopt;
  const auto entry = state.find(key);
  if (entry == state.end() || !entry->is_object()) return std::nullopt;
  const auto version = entry->find("version");
  if (version == entry->end() || !version->is_string()) return std::nullopt;
  // " 1.2 " gives "1.2", and a version of only spaces counts as none.
  const auto trimmed = trim_white_space(version->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool skill_state_enabled(const Json& state, std::string_view skill_id) {
  if (!state.is_object()) return true;
  const auto entry = state.find(skill_id);
  if (entry == state.end() || !entry->is_object()) return true;
  const auto enabled = entry->find("enabled");
  // Only a boolean false disables a Skill; a missing field or a string such as "false" leaves it
  // enabled.
  return enabled == entry->end() || !enabled->is_boolean() || enabled->get<bool>();
}

void set_skill_state_entry(Json& state, const std::string& skill_id, bool enabled,
                           const std::optional<std::string>& version) {
  if (!state.is_object()) state = Json::object();
  // Replaces the whole entry, so other fields it held are lost.
  state[skill_id] = Json{{"enabled", enabled},
                         {"updatedAt", utc_timestamp_now()},
                         {"version", version ? Json(*version) : Json(nullptr)}};
}

void remove_skill_state_entry(Json& state, const std::string& skill_id) {
  if (state.is_object()) state.erase(skill_id);
}

std::expected<std::string, std::string> encode_skill_state(const Json& state) {
  try {
    // dump throws on strings that aren't valid UTF-8; the catch turns that into an ordinary error.
    return state.dump(2);
  } catch (const Json::exception& error) {
    return std::unexpected(std::string("failed to encode Skill state: ") + error.what());
  }
}

std::expected<Json, std::string> read_skill_state_strict(const std::filesystem::path& path) {
  auto text = read_text_if_exists(path);
  if (!text) return std::unexpected(std::move(text.error()));
  // A missing file is a normal first run, unlike one that can't be read or parsed.
  if (!*text) return Json::object();
  return parse_bounded_json(**text);
}

std::expected<void, std::string> SkillStateStore::update(const Change& change) {
  // Held from the read to the write, so two updates through the same store can't overwrite each
  // other's change.
  std::lock_guard lock(mutex_);
  const auto path = skill_state_path();
  if (!path) return std::unexpected(path.error());
  auto state = read_skill_state_strict(*path);
  if (!state) return std::unexpected(std::move(state.error()));
  // An error from the callback returns before the write, leaving the file as it was.
  if (auto changed = change(*state); !changed) return changed;
  const auto bytes = encode_skill_state(*state);
  if (!bytes) return std::unexpected(bytes.error());
  return write_private_file_atomically(*path, *bytes);
}

// Created on first use and then shared through the app, because the lock protects only callers
// that use the same store.
SkillStateStore& skill_state_store(AppHandle& app) {
  if (const auto store = app.state<SkillStateStore>()) return *store;
  app.manage(std::make_shared<SkillStateStore>());
  return *app.state<SkillStateStore>();
}

}  // namespace kiv
