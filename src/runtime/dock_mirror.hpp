#pragma once

// Keeps each account's Dock (accounts/<id>/dock.json under the per-user root) and the
// Dock the After Effects panel reads (dock.json in the bridge folder) in step. A mirror
// record under <root>/dock-mirrors names the account that owns the bridge Dock.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/dock_mirror_state.hpp"

namespace kiv {

inline constexpr std::string_view kLocalAccountId = "__local__";

// The bridge folder: KIV_AE_BRIDGE_DIR, else APPDATA/Kiv/Dorvane_Bridge, else
// <profile>/AppData/Roaming/Kiv/Dorvane_Bridge. Touches no disk.
DockMirrorState ae_bridge_dir(const std::filesystem::path& profile_dir);

std::expected<std::filesystem::path, std::string> dock_file_path(const std::filesystem::path& root,
                                                                 std::string_view account_id);

// <root>/dock-mirrors/<sha256 of the bridge folder path>.json
std::filesystem::path dock_mirror_record_path(const std::filesystem::path& root,
                                              const std::filesystem::path& bridge_dir);

std::expected<std::optional<std::string>, std::string> read_dock_file(const std::filesystem::path& path);
std::expected<std::optional<DockFileStamp>, std::string> read_dock_file_stamp(const std::filesystem::path& path);

// Writes new_text only while the file still holds `expected` (none: still absent);
// otherwise "Dock changed; retry".
std::expected<void, std::string> write_dock_mirror_file(const std::filesystem::path& path,
                                                        const std::optional<std::string>& expected,
                                                        std::string_view new_text);

// Pulls a newer bridge Dock into the account's Dock (answering true), or with `push`
// sends the account's Dock out to the bridge when they differ.
std::expected<bool, std::string> update_account_dock(const std::filesystem::path& bridge_dir,
                                                     const std::filesystem::path& root, std::string_view account_id,
                                                     bool push);

bool dock_mirror_state_eq(const DockMirrorStamps& left, const DockMirrorStamps& right);

// Reconciles the account's Dock with the bridge; with `make_current` the account becomes
// the owner and takes the bridge over. True when a Dock was replaced by the bridge's copy.
std::expected<bool, std::string> reconcile_dock_mirror(DockMirrorState& state, const std::filesystem::path& root,
                                                       std::string_view account_id, bool make_current);

}  // namespace kiv
