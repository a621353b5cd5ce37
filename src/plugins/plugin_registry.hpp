#pragma once

// The registry of installed plugins: plugins.json in the .kiv-files root, its record, the
// name rule and the one lock under which every plugin command runs.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/poisonable_mutex.hpp"
#include "records/file_skill_records.hpp"

namespace kiv {

inline constexpr std::string_view kInvalidPluginName = "Invalid or reserved plugin name";
inline constexpr std::string_view kInvalidPluginRegistry = "Invalid plugin registry";
inline constexpr std::string_view kDuplicatePlugin = "Duplicate installed plugin";
inline constexpr std::string_view kPluginLockPoisoned = "Plugin manager lock poisoned";
inline constexpr std::string_view kPluginNotInstalled = "Plugin is not installed";

struct PluginRecord {
  std::string name;
  std::string source;
  std::string sourceKind;
  PluginLocation location;
  std::string format;
  std::optional<std::string> version;
  std::optional<std::string> commit;
  std::optional<std::string> description;
  std::optional<std::string> displayName;
  std::optional<std::string> category;
  std::optional<Json> author;
  bool enabled = true;
  bool mcpConfirmed = false;
  bool hooksEnabled = false;
  // Variable name to its stored form (see plugin_env_values.hpp); never sent to the page.
  std::map<std::string, std::string> env;
  std::vector<std::string> skipped;
};

// The file form is indented for people; the reply form is compact and shows every
// environment value as "" (the page reads only the names).
enum class RecordForm { file, reply };

std::expected<void, std::string> validate_plugin_name(std::string_view name);

std::filesystem::path plugin_registry_path(const std::filesystem::path& root);

std::expected<std::vector<PluginRecord>, std::string> load_plugin_registry(const std::filesystem::path& root);
std::expected<void, std::string> save_plugin_registry(const std::filesystem::path& root,
                                                      const std::vector<PluginRecord>& records);

std::string serialize_plugin_record(const PluginRecord& record, RecordForm form);
std::string serialize_plugin_records(const std::vector<PluginRecord>& records, RecordForm form);
// The reply form as a JSON value, for command answers.
Json plugin_record_reply(const PluginRecord& record);

// The first record of that name, compared byte for byte.
PluginRecord* find_plugin_record(std::vector<PluginRecord>& records, std::string_view name);

// The process-wide lock of every plugin command body.
PoisonableMutex& plugin_manager_lock();

}  // namespace kiv
