#pragma once

// Puts plugin folders into the .kiv-files tree and takes them out again: a private
// staging folder, the manifest test there, a swap into place and the registry written
// last, every failure before that rolled back.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/session_protection.hpp"
#include "plugins/plugin_git.hpp"
#include "plugins/plugin_registry.hpp"

namespace kiv {

struct PluginInstallOptions {
  std::chrono::nanoseconds git_timeout = kPluginGitTimeout;
};

// <root>/plugins after the link test; not created.
std::expected<std::filesystem::path, std::string> plugins_dir(const std::filesystem::path& root);

// The plugin's folder inside a fetched source: the folder itself, or its pluginPath.
std::expected<std::filesystem::path, std::string> marketplace_plugin_dir(const PluginLocation& location,
                                                                         const std::filesystem::path& fetched);

// Installs, or replaces the plugin of `existing_name` (an update).
std::expected<PluginRecord, std::string> install_plugin(const std::filesystem::path& root, std::string_view source,
                                                        const std::optional<std::string>& existing_name,
                                                        const PluginLocation& location,
                                                        const PluginInstallOptions& options = {});

std::expected<PluginRecord, std::string> update_plugin(const std::filesystem::path& root, std::string_view name,
                                                       const PluginInstallOptions& options = {});

// Removes the folder and the record; the plugin's stored values are forgotten once the
// registry no longer names them.
std::expected<void, std::string> remove_plugin(const std::filesystem::path& root, SessionProtection& protection,
                                               std::string_view name);

}  // namespace kiv
