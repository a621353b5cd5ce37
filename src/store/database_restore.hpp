#pragma once

// Restoring a numbered backup in place of the live database, protected by a marker
// that names the recovery folder holding the displaced files until the restore is done.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "store/conversation_store.hpp"

namespace kiv {

// Puts the displaced database files back when a restore did not finish, then deletes
// the marker. Runs before any connection to the database exists.
std::expected<void, std::string> roll_back_interrupted_restore(const std::filesystem::path& database);

// Replaces the live database with backup slot `slot` and answers the recovery folder
// that keeps the displaced files. Takes the store lock.
std::expected<std::string, std::string> stage_backup_restore(ConversationStore& store,
                                                             const std::filesystem::path& database,
                                                             std::uint64_t slot);

}  // namespace kiv
