/*
 * Builds the detail reply for one installed plugin from its registry record, its manifest and the
 * files in its folder. resolve_plugin_components checks the record and the manifest's name, then
 * gathers skills and commands through collect_components, and servers and hooks through
 * merged_declarations. These collect into maps keyed by name, so the component lists come out in
 * name order and sources read later act on entries read earlier. The first failure ends the whole
 * request with its text; no partial reply is built.
 */
#include "plugins/plugin_details.hpp"

#include <sys/stat.h>

#include "base/bounded_json.hpp"
#include "base/error_result.hpp"
#include "base/json_strict_equal.hpp"
#include "base/unicode.hpp"
#include "files/file_io.hpp"
#include "platform/private_files.hpp"
#include "plugins/plugin_files.hpp"
#include "plugins/plugin_registry.hpp"
#include "plugins/plugin_servers_hooks.hpp"
#include "skills/front_matter.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Check = std::expected<void, std::string>;

constexpr int kMaxWalkDepth = 16;
constexpr std::size_t kMaxWalkComponents = 256;
constexpr std::size_t kMaxPrompts = 3;
constexpr std::string_view kFrontMatterFence = "---";

// stat follows symbolic links, so callers refuse linked paths before asking; a path that cannot be
// read counts as no file.
bool is_file_path(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Check add_component(const fs::path& file, const std::string& name, std::map<std::string, Json>& components) {
  // A file name may hold any bytes, while the name goes into a JSON reply, which must be UTF-8.
  if (!is_valid_utf8(name)) return error_result("Invalid component name");
  auto text = read_bounded_detail_file(file);
  if (!text) return std::unexpected(std::move(text.error()));
  components[name] = read_plugin_skill_front_matter(name, *text);
  return {};
}

// The text of a commands-object entry: its source files joined by line breaks, else
// its content.
std::expected<std::string, std::string> command_entry_text(const fs::path& plugin, const Json& entry) {
  if (const auto source = entry.find("source"); source != entry.end()) {
    auto paths = parse_component_paths(plugin, *source);
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto texts = collect_plugin_detail_files(*paths);
    if (!texts) return std::unexpected(std::move(texts.error()));
    std::string joined;
    // The break goes between texts only: "a" and "b" give "a\nb", and a single file is unchanged.
    for (std::size_t i = 0; i < texts->size(); ++i) joined += (i == 0 ? "" : "\n") + (*texts)[i];
    return joined;
  }
  const auto content = entry.find("content");
  return content != entry.end() && content->is_string() ? content->get<std::string>() : std::string();
}

// Reads the conventional folder first and the manifest's declaration second, so a component
// declared in the manifest replaces a folder component of the same name. Either source may be
// absent.
Check collect_components(const fs::path& plugin, const Json& manifest, ComponentMode mode,
                         std::map<std::string, Json>& components) {
  const bool skills = mode == ComponentMode::skills;
  const char* folder = skills ? "./skills" : "./commands";
  if (plugin_path_exists(plugin / (skills ? "skills" : "commands"))) {
    auto path = resolve_plugin_component_path(plugin, folder);
    if (!path) return std::unexpected(std::move(path.error()));
    if (auto listed = list_plugin_skills(*path, mode, components, 0); !listed) return listed;
  }
  const auto declared = manifest.find(skills ? "skills" : "commands");
  if (declared == manifest.end()) return {};
  // Only commands may be declared as an object, whose keys are the command names. Any other form
  // is read as component paths further down.
  if (!skills && declared->is_object()) {
    for (const auto& [name, entry] : declared->items()) {
      // An entry that is not an object still yields a command, with empty text and therefore its
      // key as display name.
      auto text = entry.is_object() ? command_entry_text(plugin, entry) : std::string();
      if (!text) return std::unexpected(std::move(text.error()));
      Json component = read_plugin_skill_front_matter(name, *text);
      // The manifest's description wins over the one in the command's front matter.
      if (entry.is_object() && entry.contains("description") && entry["description"].is_string()) {
        component["description"] = entry["description"];
      }
      components[name] = std::move(component);
    }
    return {};
  }
  auto paths = parse_component_paths(plugin, *declared);
  if (!paths) return std::unexpected(std::move(paths.error()));
  for (const auto& path : *paths) {
    if (auto listed = list_plugin_skills(path, mode, components, 0); !listed) return listed;
  }
  return {};
}

Json component_list(const std::map<std::string, Json>& components) {
  Json list = Json::array();
  for (const auto& [name, component] : components) list.push_back(component);
  return list;
}

// Merges the plugin's own file first and the manifest second. For servers the manifest therefore
// wins when both use a name; for hooks the groups of both are kept.
std::expected<std::map<std::string, Json>, std::string> merged_declarations(const fs::path& plugin,
                                                                             const Json& manifest,
                                                                             const char* file, const char* key) {
  std::map<std::string, Json> map;
  if (plugin_path_exists(plugin / file)) {
    if (auto merged = resolve_plugin_config_value(plugin, "./" + std::string(file), key, map); !merged) {
      return std::unexpected(std::move(merged.error()));
    }
  }
  if (const auto declared = manifest.find(key); declared != manifest.end()) {
    if (auto merged = resolve_plugin_config_value(plugin, *declared, key, map); !merged) {
      return std::unexpected(std::move(merged.error()));
    }
  }
  return map;
}

Json text_or_null(const Json& manifest, const char* key) {
  const auto found = manifest.find(key);
  return found != manifest.end() && found->is_string() ? *found : Json(nullptr);
}

Json first_prompts(const Json& manifest) {
  Json prompts = Json::array();
  const auto found = manifest.find("prompts");
  if (found == manifest.end() || !found->is_array()) return prompts;
  for (const auto& prompt : *found) {
    // The limit counts accepted strings, not array items: [1, "a", "b", "c", "d"] gives "a", "b"
    // and "c".
    if (prompts.size() == kMaxPrompts) break;
    if (prompt.is_string()) prompts.push_back(prompt);
  }
  return prompts;
}

// Merges the members of the value's `key` member (or of the value itself) into the map:
// a server replaces one of its name; an event's hook groups are appended unless equal
// to one already there.
Check merge_declarations(const Json& value, std::string_view key, std::map<std::string, Json>& map) {
  // Accepts both shapes: {"mcpServers": {"x": ...}} is unwrapped, while {"x": ...} without the
  // wrapper is taken as the members themselves.
  const auto inner = value.is_object() ? value.find(key) : value.end();
  const Json& members = inner != value.end() ? *inner : value;
  if (!members.is_object()) return error_result("Invalid plugin configuration");
  for (const auto& [name, member] : members.items()) {
    if (key == "mcpServers") {
      map[name] = member;
      continue;
    }
    Json& groups = map.try_emplace(name, Json::array()).first->second;
    if (!groups.is_array() || !member.is_array()) return error_result("Invalid plugin hooks");
    for (const auto& group : member) {
      // A group declared both in the hooks file and in the manifest is listed once.
      if (std::ranges::none_of(groups, [&](const Json& known) { return json_strict_equal(known, group); })) {
        groups.push_back(group);
      }
    }
  }
  return {};
}

}  // namespace

Json read_plugin_skill_front_matter(const std::string& name, std::string_view text) {
  std::string_view block;
  if (text.starts_with(kFrontMatterFence)) {
    // The search starts after the opening fence, so that it cannot match itself. In "---\nname:
    // x\n---" the closing fence is at 12, and the block is the 9 characters from 3. Without a
    // closing fence the block stays empty and the defaults below apply.
    const auto end = text.find(kFrontMatterFence, kFrontMatterFence.size());
    if (end != std::string_view::npos) block = text.substr(kFrontMatterFence.size(), end - kFrontMatterFence.size());
  }
  return {{"description", front_matter_scalar(block, "description").value_or("")},
          {"displayName", front_matter_scalar(block, "name").value_or(name)},
          {"name", name}};
}

// Walks a path and adds the components it finds. A skill is a folder with a SKILL.md and takes the
// folder's name; a command is a .md file and takes its stem, in subfolders too, so a/x.md and
// b/x.md share the name "x" and the one visited later stays.
Check list_plugin_skills(const fs::path& path, ComponentMode mode, std::map<std::string, Json>& components,
                         int depth) {
  if (auto refused = refuse_linked_path(path); !refused) return refused;
  // Tested on entry to each path: depth 16 is still walked and 17 refused, and once 256 components
  // are held the next path visited fails, whatever it contains.
  if (depth > kMaxWalkDepth || components.size() >= kMaxWalkComponents) return error_result("Too many plugin components");
  const bool skills = mode == ComponentMode::skills;
  if (is_file_path(path)) {
    if (skills || path.extension() != ".md") return {};
    return add_component(path, path.stem().string(), components);
  }
  if (skills && plugin_path_exists(path / "SKILL.md")) {
    if (auto added = add_component(path / "SKILL.md", path.filename().string(), components); !added) return added;
    // The starting folder may be a skill itself and also hold skills, so only deeper skill folders
    // end the walk here.
    if (depth != 0) return {};
  }
  return visit_folder_entries(path, [&](std::string_view name) -> Check {
    const auto entry = path / name;
    // Comes before is_directory, which would follow a link to its target.
    if (auto refused = refuse_linked_path(entry); !refused) return refused;
    std::error_code error;
    // Folders without a SKILL.md are skipped and not searched, so skills are found in the starting
    // folder and one level below it.
    if (skills && (!fs::is_directory(entry, error) || !plugin_path_exists(entry / "SKILL.md"))) return {};
    return list_plugin_skills(entry, mode, components, depth + 1);
  });
}

// Accepts a path to a JSON file, the declarations themselves, or an array of either, merged in
// array order.
Check resolve_plugin_config_value(const fs::path& plugin_root, const Json& value, std::string_view key,
                                  std::map<std::string, Json>& map) {
  if (value.is_array()) {
    for (const auto& item : value) {
      if (auto merged = resolve_plugin_config_value(plugin_root, item, key, map); !merged) return merged;
    }
    return {};
  }
  if (value.is_string()) {
    auto path = resolve_plugin_component_path(plugin_root, value.get_ref<const std::string&>());
    if (!path) return std::unexpected(std::move(path.error()));
    auto text = read_bounded_detail_file(*path);
    if (!text) return std::unexpected(std::move(text.error()));
    const Json parsed = parse_bounded_json_or_discarded(*text);
    if (parsed.is_discarded()) return error_result("Invalid plugin configuration");
    // The file's content goes straight to merge_declarations, so a file cannot name further files.
    return merge_declarations(parsed, key, map);
  }
  return merge_declarations(value, key, map);
}

std::expected<Json, std::string> resolve_plugin_components(const fs::path& root, std::string_view name) {
  // The name becomes a folder name below, so it is checked before any path is built from it.
  if (auto valid = validate_plugin_name(name); !valid) return std::unexpected(valid.error());
  auto records = load_plugin_registry(root);
  if (!records) return std::unexpected(records.error());
  const auto* record = find_plugin_record(*records, name);
  if (record == nullptr) return std::unexpected(std::string(kPluginNotInstalled));
  const auto plugins = root / "plugins";
  if (auto refused = refuse_linked_path(plugins); !refused) return std::unexpected(refused.error());
  const auto plugin = plugins / std::string(name);

  auto manifest_path = resolve_plugin_component_path(plugin, "./.claude-plugin/plugin.json");
  if (!manifest_path) return std::unexpected(std::move(manifest_path.error()));
  auto manifest = read_plugin_json_file(*manifest_path);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // A manifest that is not an object yields end() here and is answered like one without a name.
  const auto manifest_name = manifest->is_object() ? manifest->find("name") : manifest->end();
  // The folder must still hold the plugin the registry knows: a manifest with another name ends
  // the request before any component is read.
  if (manifest_name == manifest->end() || *manifest_name != Json(std::string(name))) {
    return std::unexpected(std::string("Plugin identity changed"));
  }

  std::map<std::string, Json> skills;
  std::map<std::string, Json> commands;
  if (auto found = collect_components(plugin, *manifest, ComponentMode::skills, skills); !found) {
    return std::unexpected(std::move(found.error()));
  }
  if (auto found = collect_components(plugin, *manifest, ComponentMode::commands, commands); !found) {
    return std::unexpected(std::move(found.error()));
  }

  auto servers = merged_declarations(plugin, *manifest, ".mcp.json", "mcpServers");
  if (!servers) return std::unexpected(std::move(servers.error()));
  Json server_map = Json::object();
  for (const auto& [server_name, server] : *servers) server_map[server_name] = server;
  // Run for its checks only; the reply is built from the merged map by
  // normalize_plugin_mcp_servers.
  if (auto checked = parse_plugin_mcp_servers(plugin, server_map); !checked) return std::unexpected(checked.error());

  std::map<std::string, Json> hooks;
  // For other formats the map stays empty, and neither the hooks file nor the manifest's hooks are
  // read.
  if (record->format == "claude") {
    auto merged = merged_declarations(plugin, *manifest, "hooks/hooks.json", "hooks");
    if (!merged) return std::unexpected(std::move(merged.error()));
    hooks = std::move(*merged);
  }

  const auto display_name = text_or_null(*manifest, "displayName");
  return Json{{"category", text_or_null(*manifest, "category")},
              {"commands", component_list(commands)},
              {"displayName", display_name.is_null() ? Json(std::string(name)) : display_name},
              {"homepage", text_or_null(*manifest, "homepage")},
              {"hooks", normalize_plugin_hooks(hooks)},
              {"prompts", first_prompts(*manifest)},
              {"servers", normalize_plugin_mcp_servers(*servers, *manifest)},
              {"skills", component_list(skills)}};
}

}  // namespace kiv
