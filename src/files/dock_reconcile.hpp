#pragma once

// The page's Dock reconcile and the watcher pass that keeps the recorded owner's Dock
// in step with the After Effects panel.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "files/files_state.hpp"

namespace kiv {

// Makes the account the Dock owner and reconciles it; true when the panel's copy
// replaced a dock.json. Emits nothing.
std::expected<Json, std::string> dock_mirror_reconcile(const std::shared_ptr<KivFilesState>& state,
                                                       std::string_view account_id);

// One watcher pass: reconciles the recorded owner, false when none is recorded.
std::expected<bool, std::string> dock_watcher_pass(const std::shared_ptr<KivFilesState>& state);

}  // namespace kiv
