#pragma once

// Moves the legacy file workspace of one account into the store, on every call and
// idempotently: a legacy value replaces a stored one only while the stored one is still
// what the previous import wrote; otherwise it is kept beside it as a recovery.
#include <expected>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "store/conversation_store.hpp"
#include "store/sqlite_connection.hpp"

namespace kiv {

std::expected<void, std::string> initialize_account_store(ConversationStore& store,
                                                          const std::filesystem::path& database,
                                                          const std::filesystem::path& snapshot_path,
                                                          const Json& account);

// The workspace-state phase: the legacy workspace without its sessions against the
// stored state and the baseline of the previous import.
std::expected<void, std::string> merge_workspace_state(SqliteConnection& connection, const std::string& account_key,
                                                       const Json& legacy);

}  // namespace kiv
