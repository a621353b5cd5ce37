#pragma once

// MCP server and hook declarations of a plugin: the validators run at installation and
// for details, and the summaries the details show. Nothing here starts or runs anything.
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/json.hpp"

namespace kiv {

std::expected<void, std::string> parse_plugin_mcp_servers(const std::filesystem::path& root, const Json& declaration);
std::expected<void, std::string> parse_plugin_hooks(const std::filesystem::path& root, const Json& declaration);

// Adds every well-formed "${NAME}" reference found in the value's strings.
void collect_plugin_env_refs(const Json& value, std::set<std::string>& names);

// One summary object per server, in name order: args, command, name, requiredEnv,
// software, url.
Json normalize_plugin_mcp_servers(const std::map<std::string, Json>& servers, const Json& manifest);
// One object per event, in name order: actions, event.
Json normalize_plugin_hooks(const std::map<std::string, Json>& events);
// command (string or null), kind.
Json normalize_hook_action(const Json& hook);

}  // namespace kiv
