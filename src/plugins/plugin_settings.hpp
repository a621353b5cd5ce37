#pragma once

// The user's settings of one installed plugin: enabled, trust and environment values.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/session_protection.hpp"
#include "plugins/plugin_registry.hpp"

namespace kiv {

inline constexpr std::string_view kInvalidPluginEnvName = "Invalid plugin environment variable name";
inline constexpr std::string_view kReservedPluginEnvName = "Reserved plugin environment variable";
inline constexpr std::string_view kInvalidPluginEnvValue = "Invalid plugin environment value";

// ASCII letter or "_" first, then ASCII letters, digits and "_".
bool is_env_var_name(std::string_view name);
// The two variables the component that starts plugin servers sets itself.
bool is_reserved_plugin_env_name(std::string_view name);

std::expected<PluginRecord, std::string> set_plugin_enabled(const std::filesystem::path& root, std::string_view name,
                                                            bool enabled);
std::expected<PluginRecord, std::string> set_plugin_trust(const std::filesystem::path& root, std::string_view name,
                                                          std::optional<bool> mcp, std::optional<bool> hooks);
// Values are stored through the protection (a keyring entry marker in the file when the
// user has a keyring); a replaced or removed value's entry is forgotten once the file no
// longer names it, and the new one when the file could not be written.
std::expected<PluginRecord, std::string> set_plugin_env(const std::filesystem::path& root,
                                                        SessionProtection& protection, std::string_view name,
                                                        std::string_view key, const std::optional<std::string>& value);

}  // namespace kiv
