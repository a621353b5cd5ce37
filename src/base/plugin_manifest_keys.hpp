#pragma once

// The top-level keys a plugin manifest keeps; the reader takes every other key out and
// reports its name.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::array<std::string_view, 16> kPluginManifestKeys = {
    "displayName", "software", "prompts",    "category", "name",   "version", "description", "author",
    "homepage",    "repository", "license", "keywords", "skills", "agents",  "commands",    "mcpServers"};

// Removes, in ascending key order, every member that is neither in `allowed` nor
// "hooks" of a manifest in the "claude" format, appending each removed key to `skipped`.
void extract_unknown_manifest_keys(Json& manifest, std::string_view format, std::vector<std::string>& skipped,
                                   std::span<const std::string_view> allowed = kPluginManifestKeys);

}  // namespace kiv
