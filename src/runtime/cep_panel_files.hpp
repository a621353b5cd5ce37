#pragma once

// The After Effects panel as files: where the shipped copy and the user's CEP extensions
// folder are, the two values read from a panel (bundle id and bridge version) and the
// hashes that tell whether an installed copy is the shipped one.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kShippedPanelResource = "resources/KivTools/ae-cep-extension";
inline constexpr std::string_view kPanelBundleId = "com.dorvane.bundle";
inline constexpr std::string_view kLegacyPanelFolder = "ae-cep-extension";
inline constexpr std::string_view kShippedPanelMissing =
    "Could not find bundled Kiv CEP extension. Expected resources/KivTools/ae-cep-extension with CSXS/manifest.xml, "
    "index.html, main.js, and host.jsx.";
inline constexpr std::string_view kExtensionsDirUnresolved =
    "APPDATA is not set; cannot resolve Adobe CEP extensions directory.";

// The five files a complete panel holds, in this order.
inline constexpr std::string_view kPanelFiles[] = {"CSXS/manifest.xml", "index.html", "main.js", "host.jsx",
                                                   "lib/CSInterface.js"};

// The shipped panel folder, when all five panel files are there.
std::expected<std::filesystem::path, std::string> bundled_cep_panel_dir(const AppHandle& app);
// APPDATA/Adobe/CEP/extensions, else <profile>/AppData/Roaming/Adobe/CEP/extensions (the
// profile being USERPROFILE, else HOME): the same base as the Dock bridge folder's.
std::expected<std::filesystem::path, std::string> cep_extensions_dir();

// True when the file system knows each of the five panel file paths.
bool check_cep_panel_files(const std::filesystem::path& panel);
// The ExtensionBundleId attribute of the panel's manifest (first occurrence only), trimmed.
std::optional<std::string> read_extension_bundle_id(const std::filesystem::path& panel);
// The quoted text after CEP_BRIDGE_VERSION on the first line that has one, else "unknown".
std::string read_cep_bridge_version(const std::filesystem::path& panel);
// Appends "<prefix>/<name>..." for every file below `folder`; links are neither listed nor
// entered, unreadable folders and entries add nothing.
void collect_panel_files(const std::filesystem::path& folder, const std::string& prefix, std::vector<std::string>& keys);
// {file key: lower-case SHA-256 hex or "missing"} for the five panel files and every file
// below "host".
Json hash_cep_panel_files(const std::filesystem::path& panel);

}  // namespace kiv
