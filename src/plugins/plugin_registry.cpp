/*
 * Turns plugins.json into PluginRecord values and back. Loading runs path checks, a strict parse
 * and a typed decode, and one bad record fails the whole load, so a caller gets the complete list
 * or an error. Writing builds ordered JSON first and then text, either with the stored environment
 * values or with blanks in their place. No list is cached here: a change is a load, an edit and a
 * save of the full list, made under plugin_manager_lock so that two changes do not overwrite each
 * other.
 */
#include "plugins/plugin_registry.hpp"

#include <set>

#include "base/bounded_json.hpp"
#include "files/file_io.hpp"
#include "plugins/plugin_fault_points.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t kMaxPluginNameBytes = 128;
constexpr std::string_view kReservedPluginName = "kiv";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Thrown by the decode helpers below and caught in load_plugin_registry, which turns it into
// kInvalidPluginRegistry. decode_record must therefore run inside that try block.
struct InvalidRegistry {};

const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string required_text(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) throw InvalidRegistry{};
  return value->get<std::string>();
}

// A text that may be absent or null (both unset).
std::optional<std::string> optional_text(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw InvalidRegistry{};
  return value->get<std::string>();
}

// With a default, only absence is forgiven: a missing hooksEnabled gives false, but null or a
// quoted "true" throws. Passing nullopt makes the key required.
bool flag(const Json& object, const char* key, std::optional<bool> when_absent) {
  const Json* value = member(object, key);
  if (value == nullptr && when_absent) return *when_absent;
  if (value == nullptr || !value->is_boolean()) throw InvalidRegistry{};
  return value->get<bool>();
}

// Keys not read here are dropped, so they vanish from the file at the next save. A new field needs
// a line both here and in record_json.
PluginRecord decode_record(const Json& object) {
  if (!object.is_object()) throw InvalidRegistry{};
  PluginRecord record;
  record.name = required_text(object, "name");
  record.source = required_text(object, "source");
  record.sourceKind = required_text(object, "sourceKind");
  record.location.pluginPath = optional_text(object, "pluginPath");
  record.location.gitRef = optional_text(object, "gitRef");
  record.location.gitSha = optional_text(object, "gitSha");
  record.location.expectedName = optional_text(object, "expectedName");
  record.format = required_text(object, "format");
  record.version = optional_text(object, "version");
  record.commit = optional_text(object, "commit");
  record.description = optional_text(object, "description");
  record.displayName = optional_text(object, "displayName");
  record.category = optional_text(object, "category");
  if (const Json* author = member(object, "author"); author != nullptr && !author->is_null()) record.author = *author;
  record.enabled = flag(object, "enabled", std::nullopt);
  record.mcpConfirmed = flag(object, "mcpConfirmed", false);
  record.hooksEnabled = flag(object, "hooksEnabled", false);
  if (const Json* env = member(object, "env")) {
    if (!env->is_object()) throw InvalidRegistry{};
    for (const auto& [key, value] : env->items()) {
      if (!value.is_string()) throw InvalidRegistry{};
      record.env[key] = value.get<std::string>();
    }
  }
  const Json* skipped = member(object, "skipped");
  if (skipped == nullptr || !skipped->is_array()) throw InvalidRegistry{};
  for (const auto& item : *skipped) {
    if (!item.is_string()) throw InvalidRegistry{};
    record.skipped.push_back(item.get<std::string>());
  }
  return record;
}

// Parses the file, refusing a record that repeats a key; nested objects (env, author)
// keep the later of two equal keys.
std::optional<Json> parse_registry_text(const std::string& text) {
  // The JSON library would silently skip this mark, so it has to be refused before parsing.
  if (text.starts_with(kUtf8ByteOrderMark)) return std::nullopt;
  // The library ends its input at a NUL byte and would keep the record before it.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // One set of keys per open object, innermost last. Records sit directly in the top array, so
  // while a record's own keys are read the stack holds one set; inside its env it holds two, and a
  // repeat there is not flagged.
  std::vector<std::set<std::string>> keys_seen;
  bool repeated_record_key = false;
  struct NestsTooDeep {};
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // The outermost array opens at depth 0, so the limit allows exactly kMaxJsonDepth nested
    // levels. Throwing stops the parse at once, whereas returning false would only discard the
    // value and read on.
    if (opens && depth >= static_cast<int>(kMaxJsonDepth)) throw NestsTooDeep{};
    if (event == Json::parse_event_t::object_start) keys_seen.emplace_back();
    if (event == Json::parse_event_t::object_end) keys_seen.pop_back();
    if (event == Json::parse_event_t::key && !keys_seen.back().insert(parsed.get<std::string>()).second &&
        keys_seen.size() == 1) {
      repeated_record_key = true;
    }
    return true;
  };
  try {
    Json value = Json::parse(text, watch);
    if (repeated_record_key || !value.is_array()) return std::nullopt;
    return value;
  } catch (const Json::exception&) {
    return std::nullopt;
  } catch (const NestsTooDeep&) {
    return std::nullopt;
  }
}

OrderedJson ordered_value(const Json& value) { return OrderedJson::parse(value.dump()); }

// Keys appear in the order they are assigned, which keeps the layout of the saved file stable. An
// unset location field is left out, while an unset version or description is written as null;
// optional_text reads both back as unset.
OrderedJson record_json(const PluginRecord& record, RecordForm form) {
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
  };
  OrderedJson out = OrderedJson::object();
  out["name"] = record.name;
  out["source"] = record.source;
  out["sourceKind"] = record.sourceKind;
  if (record.location.pluginPath) out["pluginPath"] = *record.location.pluginPath;
  if (record.location.gitRef) out["gitRef"] = *record.location.gitRef;
  if (record.location.gitSha) out["gitSha"] = *record.location.gitSha;
  if (record.location.expectedName) out["expectedName"] = *record.location.expectedName;
  out["format"] = record.format;
  out["version"] = text_or_null(record.version);
  out["commit"] = text_or_null(record.commit);
  out["description"] = text_or_null(record.description);
  out["displayName"] = text_or_null(record.displayName);
  out["category"] = text_or_null(record.category);
  out["author"] = record.author ? ordered_value(*record.author) : OrderedJson(nullptr);
  out["enabled"] = record.enabled;
  out["mcpConfirmed"] = record.mcpConfirmed;
  out["hooksEnabled"] = record.hooksEnabled;
  OrderedJson env = OrderedJson::object();
  // The name stays and only the value is blanked for a reply, so {"TOKEN": "abc"} becomes
  // {"TOKEN": ""}. Saving the reply form would wipe the stored values.
  for (const auto& [key, value] : record.env) env[key] = form == RecordForm::reply ? std::string() : value;
  out["env"] = std::move(env);
  out["skipped"] = record.skipped;
  return out;
}

// Bytes that are not valid UTF-8 become the replacement character, where the library's default
// would throw. An indent of -1 puts everything on one line.
std::string dump(const OrderedJson& value, RecordForm form) {
  return form == RecordForm::file ? value.dump(2, ' ', false, Json::error_handler_t::replace)
                                  : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// A name starts with a-z and goes on with a-z, 0-9 or a hyphen: "a-1" passes, while "1a", "A1" and
// "a.b" do not, nor does anything with a slash. The empty test must come before name[0] is read.
std::expected<void, std::string> validate_plugin_name(std::string_view name) {
  const auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  if (name.empty() || name.size() > kMaxPluginNameBytes || name == kReservedPluginName || name[0] < 'a' ||
      name[0] > 'z' || !std::ranges::all_of(name, allowed)) {
    return std::unexpected(std::string(kInvalidPluginName));
  }
  return {};
}

std::filesystem::path plugin_registry_path(const std::filesystem::path& root) { return root / "plugins.json"; }

std::expected<std::vector<PluginRecord>, std::string> load_plugin_registry(const std::filesystem::path& root) {
  if (auto refused = refuse_linked_path(root / "plugins"); !refused) return std::unexpected(refused.error());
  const auto path = plugin_registry_path(root);
  if (auto refused = refuse_linked_path(path); !refused) return std::unexpected(refused.error());
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::vector<PluginRecord>{};
  auto text = read_file_if_exists(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::vector<PluginRecord>{};
  const auto parsed = parse_registry_text(**text);
  if (!parsed) return std::unexpected(std::string(kInvalidPluginRegistry));
  std::vector<PluginRecord> records;
  try {
    for (const auto& item : *parsed) records.push_back(decode_record(item));
  } catch (const InvalidRegistry&) {
    return std::unexpected(std::string(kInvalidPluginRegistry));
  }
  // The views point into the strings of records, so this pass starts only once the vector is
  // complete; growth could move the strings and leave the views dangling.
  std::set<std::string_view> names;
  for (const auto& record : records) {
    if (auto valid = validate_plugin_name(record.name); !valid) return std::unexpected(valid.error());
    if (!names.insert(record.name).second) return std::unexpected(std::string(kDuplicatePlugin));
  }
  return records;
}

// Replaces the entire file, so records must be the full list, with valid and distinct names: one
// bad name makes the next load fail for all plugins.
std::expected<void, std::string> save_plugin_registry(const std::filesystem::path& root,
                                                      const std::vector<PluginRecord>& records) {
  const auto path = plugin_registry_path(root);
  if (auto refused = refuse_linked_path(path); !refused) return refused;
  if (auto fault = plugin_fault_point("registry-save"); !fault) return fault;
  return write_private_file_atomically(path, serialize_plugin_records(records, RecordForm::file));
}

std::string serialize_plugin_record(const PluginRecord& record, RecordForm form) {
  return dump(record_json(record, form), form);
}

std::string serialize_plugin_records(const std::vector<PluginRecord>& records, RecordForm form) {
  OrderedJson list = OrderedJson::array();
  for (const auto& record : records) list.push_back(record_json(record, form));
  return dump(list, form);
}

Json plugin_record_reply(const PluginRecord& record) {
  return Json::parse(serialize_plugin_record(record, RecordForm::reply));
}

// The pointer goes stale when the vector grows, shrinks or is destroyed, so use it before changing
// the list. Null means not found. A loaded list has distinct names, so there the first match is
// the only one.
PluginRecord* find_plugin_record(std::vector<PluginRecord>& records, std::string_view name) {
  for (auto& record : records) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

PoisonableMutex& plugin_manager_lock() {
  static PoisonableMutex lock;
  return lock;
}

}  // namespace kiv
