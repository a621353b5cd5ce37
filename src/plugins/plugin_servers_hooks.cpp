/*
 * Checks the MCP server and hook declarations of a plugin and condenses them for display. Both
 * parse functions take a file name, an inline object or an array mixing these, recurse through
 * arrays and stop at the first error; they return success or a message, not the parsed data. The
 * normalize functions take maps that the caller has already put together, and they meet odd shapes
 * with null or an empty list instead of an error. No state is kept between calls.
 */
#include "plugins/plugin_servers_hooks.hpp"

#include "base/absolute_url.hpp"
#include "base/error_result.hpp"
#include "plugins/plugin_files.hpp"
#include "plugins/plugin_settings.hpp"

namespace kiv {
namespace {

using Check = std::expected<void, std::string>;

// Reads the JSON file a declaration string names inside the plugin.
std::expected<Json, std::string> read_declaration_file(const std::filesystem::path& root, const Json& name) {
  auto path = resolve_plugin_component_path(root, name.get_ref<const std::string&>());
  if (!path) return std::unexpected(std::move(path.error()));
  return read_plugin_json_file(*path);
}

bool is_server_name(const std::string& name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_http_url(const Json& value) {
  if (!value.is_string()) return false;
  const auto url = parse_absolute_url(value.get_ref<const std::string&>());
  return url && (url->scheme == "http" || url->scheme == "https");
}

// A missing type means stdio, so {"command": "node"} is enough, while an empty command fails. The
// sse and http types need a url that is_http_url accepts; another type gives false.
bool transport_ok(const Json& server) {
  const auto type = server.find("type");
  const std::string transport = type != server.end() && type->is_string() ? type->get<std::string>() : "stdio";
  if (transport == "stdio") {
    const auto command = server.find("command");
    return command != server.end() && command->is_string() && !command->get_ref<const std::string&>().empty();
  }
  if (transport == "sse" || transport == "http") {
    const auto url = server.find("url");
    return url != server.end() && is_http_url(*url);
  }
  return false;
}

bool all_strings(const Json& values) {
  return std::ranges::all_of(values, [](const Json& value) { return value.is_string(); });
}

// args, env and headers may be absent, but when present they must hold only strings: "args":
// ["-p", 80] is refused because of the number. The first bad server ends the check for the whole
// map.
Check check_server_map(const Json& map) {
  if (!map.is_object()) return error_result("Invalid MCP servers");
  for (const auto& [name, server] : map.items()) {
    if (!is_server_name(name)) return error_result("Invalid MCP server name");
    if (!server.is_object()) return error_result("Invalid MCP server");
    if (!transport_ok(server)) return error_result("Unsupported or invalid MCP transport");
    if (const auto args = server.find("args"); args != server.end() && !(args->is_array() && all_strings(*args))) {
      return error_result("Invalid MCP arguments");
    }
    for (const char* key : {"env", "headers"}) {
      if (const auto member = server.find(key); member != server.end() && !(member->is_object() && all_strings(*member))) {
        return error_result(std::string("Invalid MCP ") + key);
      }
    }
  }
  return {};
}

// Only the outer shape is checked: {"Stop": [{}]} passes and {"Stop": {}} does not. The hooks
// inside a group are not looked at, so normalize_plugin_hooks tests their shape itself.
Check check_event_map(const Json& map) {
  if (!map.is_object()) return error_result("Invalid plugin hooks");
  for (const auto& [event, groups] : map.items()) {
    if (!groups.is_array() ||
        !std::ranges::all_of(groups, [](const Json& group) { return group.is_object(); })) {
      return error_result("Invalid plugin hook events");
    }
  }
  return {};
}

// The map itself, or its member of that name when the object has one.
const Json& inner_map(const Json& object, const char* key) {
  // The result refers into object, so object must outlive it. When the member exists, its siblings
  // are ignored.
  const auto found = object.find(key);
  return found != object.end() ? *found : object;
}

}  // namespace

Check parse_plugin_mcp_servers(const std::filesystem::path& root, const Json& declaration) {
  if (declaration.is_string()) {
    auto content = read_declaration_file(root, declaration);
    if (!content) return std::unexpected(std::move(content.error()));
    if (!content->is_object()) return error_result("Invalid MCP configuration file");
    return check_server_map(inner_map(*content, "mcpServers"));
  }
  if (declaration.is_array()) {
    for (const auto& item : declaration) {
      if (auto checked = parse_plugin_mcp_servers(root, item); !checked) return checked;
    }
    return {};
  }
  if (declaration.is_object()) return check_server_map(inner_map(declaration, "mcpServers"));
  return error_result("Invalid MCP configuration");
}

Check parse_plugin_hooks(const std::filesystem::path& root, const Json& declaration) {
  if (declaration.is_string()) {
    auto content = read_declaration_file(root, declaration);
    if (!content) return std::unexpected(std::move(content.error()));
    // A file must wrap its events in a hooks member, while an inline object may also list them
    // directly.
    const auto hooks = content->is_object() ? content->find("hooks") : content->end();
    if (!content->is_object() || hooks == content->end() || !hooks->is_object()) return error_result("Invalid plugin hooks file");
    return check_event_map(*hooks);
  }
  if (declaration.is_array()) {
    for (const auto& item : declaration) {
      if (auto checked = parse_plugin_hooks(root, item); !checked) return checked;
    }
    return {};
  }
  if (declaration.is_object()) return check_event_map(inner_map(declaration, "hooks"));
  return error_result("Invalid plugin hooks");
}

// Strings are cut at each "${", and a name must close before the next one begins. In "${A${B}}"
// the first piece is "A" without a brace and is skipped; the second is "B}}" and yields B.
// "${PORT:-80}" yields nothing, as PORT:-80 is not a variable name. Object keys are not scanned,
// only values.
void collect_plugin_env_refs(const Json& value, std::set<std::string>& names) {
  if (value.is_string()) {
    const std::string_view text = value.get_ref<const std::string&>();
    for (auto start = text.find("${"); start != std::string_view::npos; start = text.find("${", start + 2)) {
      const auto piece_end = text.find("${", start + 2);
      const auto piece = text.substr(start + 2, piece_end == std::string_view::npos ? piece_end : piece_end - start - 2);
      const auto close = piece.find('}');
      if (close == std::string_view::npos) continue;
      if (const auto name = piece.substr(0, close); is_env_var_name(name)) names.emplace(name);
    }
  } else if (value.is_array() || value.is_object()) {
    for (const auto& item : value) collect_plugin_env_refs(item, names);
  }
}

Json normalize_plugin_mcp_servers(const std::map<std::string, Json>& servers, const Json& manifest) {
  Json summaries = Json::array();
  const auto member_or = [](const Json& object, const char* key, Json fallback) {
    if (!object.is_object()) return fallback;
    const auto found = object.find(key);
    return found == object.end() ? fallback : *found;
  };
  for (const auto& [name, server] : servers) {
    std::set<std::string> required;
    collect_plugin_env_refs(server, required);
    // Keys of env are variable names themselves and the scan above sees only values, so {"env":
    // {"TOKEN": "x"}} adds TOKEN here.
    if (const Json env = member_or(server, "env", nullptr); env.is_object()) {
      for (const auto& [key, unused] : env.items()) {
        if (is_env_var_name(key)) required.insert(key);
      }
    }
    // Reserved names are taken out last, after both sources have filled the set.
    for (const auto reserved : kReservedPluginEnvNames) required.erase(std::string(reserved));
    // A software key on the server wins by being present, even if it is null: the manifest's value
    // is then not used and the summary shows null.
    const bool own_software = server.is_object() && server.contains("software");
    const Json software = own_software ? server["software"] : member_or(manifest, "software", nullptr);
    const Json args = member_or(server, "args", nullptr);
    summaries.push_back({{"args", args.is_array() ? args : Json::array()},
                         {"command", member_or(server, "command", nullptr)},
                         {"name", name},
                         {"requiredEnv", required},
                         {"software", software.is_string() ? software : Json(nullptr)},
                         {"url", member_or(server, "url", nullptr)}});
  }
  return summaries;
}

// Takes any JSON value: a hook that is not an object gives a null command and the kind "prompt",
// as does an object without string members "command" and "type".
Json normalize_hook_action(const Json& hook) {
  const auto text_member = [&](const char* key) -> std::optional<std::string> {
    if (!hook.is_object()) return std::nullopt;
    const auto found = hook.find(key);
    if (found == hook.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto command = text_member("command");
  return {{"command", command ? Json(*command) : Json(nullptr)}, {"kind", text_member("type").value_or("prompt")}};
}

// Groups are flattened into one action list per event: two groups with one and two hooks give
// three actions, in order. An event whose groups are malformed still appears, with an empty list.
Json normalize_plugin_hooks(const std::map<std::string, Json>& events) {
  Json summaries = Json::array();
  for (const auto& [event, groups] : events) {
    Json actions = Json::array();
    if (groups.is_array()) {
      for (const auto& group : groups) {
        if (!group.is_object()) continue;
        const auto hooks = group.find("hooks");
        if (hooks == group.end() || !hooks->is_array()) continue;
        for (const auto& hook : *hooks) actions.push_back(normalize_hook_action(hook));
      }
    }
    summaries.push_back({{"actions", std::move(actions)}, {"event", event}});
  }
  return summaries;
}

}  // namespace kiv
