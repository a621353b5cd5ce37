/*
 * Runs the Dock mirror reconciliation under the files state lock, for an account named by the
 * caller or for the mirror's recorded owner.
 */
#include "files/dock_reconcile.hpp"

#include "runtime/dock_mirror.hpp"

namespace kiv {

std::expected<Json, std::string> dock_mirror_reconcile(const std::shared_ptr<KivFilesState>& state,
                                                       std::string_view account_id) {
  return with_files_state(state, [&](KivFilesState& locked) -> std::expected<Json, std::string> {
    auto pulled = reconcile_dock_mirror(locked.dock_mirror, locked.system_root, account_id, true);
    if (!pulled) return std::unexpected(pulled.error());
    return Json(*pulled);
  });
}

std::expected<bool, std::string> dock_watcher_pass(const std::shared_ptr<KivFilesState>& state) {
  return with_files_state(state, [](KivFilesState& locked) -> std::expected<bool, std::string> {
    // Without an owner there is no account to reconcile for, so the pass reports false.
    if (!locked.dock_mirror.owner) return false;
    // Copied because the mirror that holds the owner is handed to the same call.
    const std::string owner = *locked.dock_mirror.owner;
    return reconcile_dock_mirror(locked.dock_mirror, locked.system_root, owner, true);
  });
}

}  // namespace kiv
