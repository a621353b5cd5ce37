#pragma once

// Finds a fetched plugin's manifest in one of its three forms, tests it, takes out what
// the desktop does not support and writes the result as .claude-plugin/plugin.json.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kiv {

// The host of the published portable plugin schema, compared as part of the whole URL.
inline constexpr std::string_view kPortableSchemaHost = "plugins.velmor.app";
inline constexpr std::string_view kPortableSchemaPath = "/schemas/1.0.0/plugin.schema.json";

inline constexpr std::string_view kClaudeFormat = "claude";
inline constexpr std::string_view kCodexFormat = "codex";

struct NormalizedPluginManifest {
  std::string format;
  Json manifest;
  std::vector<std::string> skipped;
};

std::string portable_plugin_schema_url();

std::expected<NormalizedPluginManifest, std::string> read_plugin_manifest(const std::filesystem::path& root);

}  // namespace kiv
