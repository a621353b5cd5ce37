/*
 * Changes the settings of one stored plugin per call by loading the registry, editing the named
 * record and saving the full list, and returns a copy of that record. The two flag setters share
 * change_record; the environment setter has its own sequence because it must also create and
 * discard protected values around the save. No lock is taken between load and save, so the caller
 * has to hold plugin_manager_lock.
 */
#include "plugins/plugin_settings.hpp"

#include <vector>

namespace kiv {
namespace {

// Loads the registry, changes the named record and writes the whole list back.
template <class Change>
std::expected<PluginRecord, std::string> change_record(const std::filesystem::path& root, std::string_view name,
                                                       Change&& change) {
  auto records = load_plugin_registry(root);
  if (!records) return std::unexpected(records.error());
  PluginRecord* record = find_plugin_record(*records, name);
  if (record == nullptr) return std::unexpected(std::string(kPluginNotInstalled));
  change(*record);
  PluginRecord copy = *record;
  if (auto saved = save_plugin_registry(root, *records); !saved) return std::unexpected(saved.error());
  return copy;
}

}  // namespace

// The empty test guards name[0]. "_A1" passes, "1A" and "A-B" do not; the ASCII ranges keep the
// locale out of the result.
bool is_env_var_name(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (name.empty() || !letter(name[0])) return false;
  return std::ranges::all_of(name, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

bool is_reserved_plugin_env_name(std::string_view name) {
  return name == "CLAUDE_PLUGIN_ROOT" || name == "CODEX_PLUGIN_ROOT";
}

// The name is not validated here: loaded names are all valid, so a malformed one ends as
// kPluginNotInstalled.
std::expected<PluginRecord, std::string> set_plugin_enabled(const std::filesystem::path& root, std::string_view name,
                                                            bool enabled) {
  return change_record(root, name, [&](PluginRecord& record) { record.enabled = enabled; });
}

std::expected<PluginRecord, std::string> set_plugin_trust(const std::filesystem::path& root, std::string_view name,
                                                          std::optional<bool> mcp, std::optional<bool> hooks) {
  if (auto valid = validate_plugin_name(name); !valid) return std::unexpected(valid.error());
  // An unset choice leaves its flag as it was: mcp true with hooks unset changes mcpConfirmed
  // alone.
  return change_record(root, name, [&](PluginRecord& record) {
    if (mcp) record.mcpConfirmed = *mcp;
    if (hooks) record.hooksEnabled = *hooks;
  });
}

std::expected<PluginRecord, std::string> set_plugin_env(const std::filesystem::path& root,
                                                        SessionProtection& protection, std::string_view name,
                                                        std::string_view key, const std::optional<std::string>& value) {
  if (auto valid = validate_plugin_name(name); !valid) return std::unexpected(valid.error());
  if (!is_env_var_name(key)) return std::unexpected(std::string(kInvalidPluginEnvName));
  if (is_reserved_plugin_env_name(key)) return std::unexpected(std::string(kReservedPluginEnvName));
  if (value && value->find('\0') != std::string::npos) return std::unexpected(std::string(kInvalidPluginEnvValue));

  auto records = load_plugin_registry(root);
  if (!records) return std::unexpected(records.error());
  PluginRecord* record = find_plugin_record(*records, name);
  if (record == nullptr) return std::unexpected(std::string(kPluginNotInstalled));

  // An unset value means removal; an empty string is protected and stored like any other.
  std::optional<std::string> stored;
  if (value) {
    auto protected_value = protection.protect(*value);
    if (!protected_value) return std::unexpected(protected_value.error());
    stored = std::move(*protected_value);
  }
  // Kept until the save has succeeded: before that the file still refers to the old value, and
  // forgetting it early would break the record if the save failed. On failure the new value is
  // forgotten instead.
  std::optional<std::string> replaced;
  if (const auto found = record->env.find(std::string(key)); found != record->env.end()) {
    replaced = std::move(found->second);
    record->env.erase(found);
  }
  if (stored) record->env[std::string(key)] = *stored;
  PluginRecord copy = *record;
  if (auto saved = save_plugin_registry(root, *records); !saved) {
    if (stored) protection.forget(*stored);
    return std::unexpected(saved.error());
  }
  if (replaced) protection.forget(*replaced);
  return copy;
}

}  // namespace kiv
