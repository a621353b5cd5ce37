#pragma once

// How plugin code reaches into a plugin folder: relative component paths that cannot
// leave the folder or pass through a link, whole JSON files and bounded text files.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "files/detail_files.hpp"

namespace kiv {

inline constexpr std::string_view kComponentEscapesRoot = "Plugin component escapes its root";
inline constexpr std::string_view kMissingComponent = "Missing plugin component: ";
inline constexpr std::string_view kExpectedComponentPaths = "Expected plugin component path(s)";
inline constexpr std::string_view kExpectedComponentPath = "Expected plugin component path";

// Whether something exists at the path (links followed); an unreadable path counts as none.
bool plugin_path_exists(const std::filesystem::path& path);

// "." or "./..." without backslash, ":", NUL or ".." segment, joined to the root as
// written; the joined path must pass the link test and exist.
std::expected<std::filesystem::path, std::string> resolve_plugin_component_path(const std::filesystem::path& root,
                                                                                std::string_view relative);

// A string gives one path; a list gives each of its strings' paths in order.
std::expected<std::vector<std::filesystem::path>, std::string> parse_component_paths(const std::filesystem::path& root,
                                                                                     const Json& value);

// One JSON value (only white space after it), read whole with no size limit.
std::expected<Json, std::string> read_plugin_json_file(const std::filesystem::path& path);

}  // namespace kiv
