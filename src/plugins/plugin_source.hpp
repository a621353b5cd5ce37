#pragma once

// What a plugin source text and an installation's location fields may be.
#include <expected>
#include <string>
#include <string_view>

#include "records/file_skill_records.hpp"

namespace kiv {

enum class PluginSourceKind { local, git };

inline constexpr std::string_view kExpectedSource = "Expected an absolute directory or git URL";
inline constexpr std::string_view kUnsupportedGitUrl = "Unsupported plugin git URL";

// An absolute folder path, an https/ssh/file URL without password, query and fragment
// (and without user name for https), or the short "git@host:path" form.
std::expected<PluginSourceKind, std::string> classify_plugin_source(std::string_view source);

std::string_view plugin_source_kind_name(PluginSourceKind kind);

// Tests pluginPath, gitRef, gitSha and expectedName, each when present, in that order.
std::expected<void, std::string> check_plugin_location(const PluginLocation& location);

}  // namespace kiv
