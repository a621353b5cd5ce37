#pragma once

// Where the conversation store and the legacy workspace files live, and the names
// derived from the database path.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

// <app data>/workspace/workspace-snapshot.json; nothing is created.
std::expected<std::filesystem::path, std::string> workspace_paths();

// conversations.sqlite beside the workspace snapshot path.
std::filesystem::path conversation_database_path(const std::filesystem::path& snapshot_path);

// The database path with its extension "sqlite" replaced by "sqlite" + suffix
// (".pre-v2", ".restore-pending", ".backup.0", ...).
std::filesystem::path database_sibling(const std::filesystem::path& database, std::string_view suffix);

// The marker whose presence means a restore of the database did not finish.
std::filesystem::path restore_marker_path(const std::filesystem::path& database);

// The database path with a companion suffix appended directly ("-wal", "-shm", "-journal").
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

// The account key of a command's account argument: "" for null, else the trimmed
// kivUserId; anything else is "invalid workspace account".
std::expected<std::string, std::string> workspace_account_key(const Json& account);

// A fresh random version-4 UUID in lower-case hyphenated form.
std::string random_uuid_v4();

// True when the metadata of the path (links followed) can be read.
bool path_exists(const std::filesystem::path& path);

}  // namespace kiv
