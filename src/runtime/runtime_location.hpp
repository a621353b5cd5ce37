#pragma once

// Where the Kiv Runtime's files and the shipped media tools are found.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace kiv {

inline constexpr const char* kRuntimeRootVariable = "KIV_AE_MCP_SERVER_ROOT";
inline constexpr const char* kRuntimeDirVariable = "KIV_AE_MCP_SERVER_DIR";
inline constexpr std::string_view kShippedRuntimeRoot = "resources/KivTools/ae-mcp-server";
inline constexpr std::string_view kRuntimeNotFound =
    "Could not find the Kiv Runtime. Expected resources/KivTools/ae-mcp-server/src/runtime/main.js in the app bundle.";

// The entry script below a server root: <root>/src/runtime/main.js.
std::filesystem::path runtime_entry_script(const std::filesystem::path& root);

// The first candidate whose entry script is an existing regular file (links followed);
// later candidates are not examined.
std::optional<std::filesystem::path> first_runtime_root_with_script(std::span<const std::filesystem::path> candidates);

// KIV_AE_MCP_SERVER_ROOT, then KIV_AE_MCP_SERVER_DIR (each when set, UTF-8 and not blank,
// trimmed), then the shipped folder: the first that holds the entry script, or
// kRuntimeNotFound.
std::expected<std::filesystem::path, std::string> runtime_server_roots(const AppHandle& app);

// Where the shipped ffmpeg or ffprobe is, whether or not it is there.
std::expected<std::filesystem::path, std::string> bundled_media_tool_path(const AppHandle& app,
                                                                         std::string_view tool_name);

}  // namespace kiv
