#pragma once

// Keeps the After Effects panel in the user's CEP extensions folder identical to the copy
// shipped beside the program: status, install (through a hidden staging folder), removal
// and the repair at start-up. Install, removal, repair and status all take one
// process-wide panel lock, so the start-up repair can never put back a panel the user is
// removing, nor a removal cut into a panel being moved into place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kPanelInstalledAction = "installed";
inline constexpr std::string_view kPanelUninstalledAction = "uninstalled";

// The lock every panel operation of the program runs under.
std::mutex& cep_panel_lock();

// Where a test sees and steers the installer: the millisecond clock of the staging names,
// and an observer called with the staging folder once the shipped copy is in it (before
// anything is moved into place). Unset members keep the real behaviour.
struct CepInstallHooks {
  std::function<std::uint64_t()> clock;
  std::function<void(const std::filesystem::path& staging)> staged;
};
void set_cep_install_hooks(CepInstallHooks hooks);

// The legacy "ae-cep-extension" folder, when it is a real folder whose manifest names the
// shipped bundle id (none when the shipped manifest names none).
std::vector<std::filesystem::path> find_cep_panel_targets(const std::filesystem::path& root,
                                                          const std::optional<std::string>& bundle_id);
// The target record of one install folder compared with the shipped hashes.
Json inspect_cep_panel_target(const std::filesystem::path& folder, const Json& shipped_hashes);
// Appends the record of each legacy folder, marked "legacyDuplicate".
void legacy_duplicate_flag(std::vector<Json>& targets, const std::vector<std::filesystem::path>& legacy,
                           const Json& shipped_hashes);
// The texts of paths, invalid UTF-8 shown as U+FFFD.
std::vector<std::string> path_list_texts(const std::vector<std::filesystem::path>& paths);
Json cep_panel_status(const std::filesystem::path& shipped, const std::filesystem::path& root,
                      std::optional<std::string_view> action);

std::expected<void, std::string> copy_dir_recursive(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination);
// The caller holds the panel lock.
std::expected<void, std::string> install_cep_panel(const std::filesystem::path& shipped,
                                                   const std::filesystem::path& root);
std::expected<void, std::string> uninstall_cep_panel(const std::filesystem::path& shipped,
                                                     const std::filesystem::path& root);

// The page's panel commands: locate both folders, then nothing, install or uninstall,
// then the status record with the action; all under the panel lock.
enum class CepPanelAction { status, install, uninstall };
std::expected<Json, std::string> run_cep_panel_action(const AppHandle& app, CepPanelAction action);

// At start-up: reinstalls an installed panel (or legacy copy) that differs from the
// shipped one; true when it did. Never creates a panel that was not installed.
std::expected<bool, std::string> refresh_installed_cep_panel(const AppHandle& app);

}  // namespace kiv
