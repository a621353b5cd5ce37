#pragma once

// The three numbered backups beside the conversation database.
#include <expected>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "store/conversation_store.hpp"

namespace kiv {

inline constexpr int kBackupSlots = 3;

// Copies the live database into slot 0, moving older backups one slot on. A copy
// identical to slot 0 replaces it without moving the others, and a copy of an empty
// store is not taken when it would push out a backup that holds rows.
std::expected<void, std::string> backup_conversation_database(ConversationStore& store,
                                                              const std::filesystem::path& database);

// [{"index", "modifiedAtEpochMs"}] of the usable slots, in slot order.
std::expected<Json, std::string> list_database_backups(ConversationStore& store,
                                                       const std::filesystem::path& database);

}  // namespace kiv
