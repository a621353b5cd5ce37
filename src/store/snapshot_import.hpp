#pragma once

// Moves a workspace that the page kept in its own storage into the store, once per
// account and only while no file workspace exists.
#include <expected>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "store/conversation_store.hpp"

namespace kiv {

// true when the snapshot was imported, false when nothing was done.
std::expected<bool, std::string> import_workspace_snapshot(ConversationStore& store, const std::filesystem::path& database,
                                                           const std::filesystem::path& snapshot_path,
                                                           const Json& account, const Json& snapshot);

}  // namespace kiv
