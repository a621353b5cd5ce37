#pragma once

// Opening the conversation database: undo an interrupted restore, refuse files this
// version cannot use, create the schema or migrate an older file after a safety copy.
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/sqlite_connection.hpp"

namespace kiv {

// The seven tables of schema version 2, in creation order.
inline constexpr std::array<std::string_view, 7> kSchemaStatements = {
    "CREATE TABLE conversations(account TEXT NOT NULL, id TEXT NOT NULL, revision INTEGER NOT NULL, archived INTEGER "
    "NOT NULL DEFAULT 0, meta TEXT NOT NULL, PRIMARY KEY(account,id));",
    "CREATE TABLE conversation_events(account TEXT NOT NULL, id TEXT NOT NULL, seq INTEGER NOT NULL, event TEXT NOT "
    "NULL, PRIMARY KEY(account,id,seq), FOREIGN KEY(account,id) REFERENCES conversations(account,id));",
    "CREATE TABLE workspace_state(account TEXT PRIMARY KEY, state TEXT NOT NULL, revision INTEGER NOT NULL);",
    "CREATE TABLE legacy_baseline(account TEXT NOT NULL, id TEXT NOT NULL, body TEXT NOT NULL, PRIMARY "
    "KEY(account,id));",
    "CREATE TABLE workspace_baseline(account TEXT PRIMARY KEY, state TEXT NOT NULL);",
    "CREATE TABLE workspace_recovery(account TEXT NOT NULL, hash TEXT NOT NULL, state TEXT NOT NULL, PRIMARY "
    "KEY(account,hash));",
    "CREATE TABLE archived_recovery(account TEXT NOT NULL, id TEXT NOT NULL, hash TEXT NOT NULL, body TEXT NOT NULL, "
    "PRIMARY KEY(account,id,hash));",
};

inline constexpr int kBusyTimeoutMilliseconds = 5000;

// A configured connection at schema version 2. The caller holds the store lock.
std::expected<SqliteConnection, std::string> open_conversation_store(const std::filesystem::path& database);

// Folds the whole write-ahead log into the database file and empties the log, so the file
// alone holds every committed write.
std::expected<void, std::string> checkpoint_conversation_store(SqliteConnection& connection);

}  // namespace kiv
