#pragma once

// What one installed plugin contributes, resolved afresh from its folder on every call:
// display data, skills, commands, MCP servers and hooks.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

enum class ComponentMode { skills, commands };

// The details object: category, commands, displayName, homepage, hooks, prompts,
// servers, skills.
std::expected<Json, std::string> resolve_plugin_components(const std::filesystem::path& root, std::string_view name);

// Adds the skills or commands found at the path; a walk goes at most 16 levels deep and
// collects at most 256 components.
std::expected<void, std::string> list_plugin_skills(const std::filesystem::path& path, ComponentMode mode,
                                                    std::map<std::string, Json>& components, int depth);

// name, displayName and description of a component from its text's front matter.
Json read_plugin_skill_front_matter(const std::string& name, std::string_view text);

// Merges the declarations the value holds or names into the map; key is "mcpServers"
// or "hooks".
std::expected<void, std::string> resolve_plugin_config_value(const std::filesystem::path& plugin_root,
                                                             const Json& value, std::string_view key,
                                                             std::map<std::string, Json>& map);

}  // namespace kiv
