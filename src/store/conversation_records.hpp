#pragma once

// Conversations of an account: save with a kept event prefix, archive, list and load,
// each guarded by the revision the caller last saw.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "store/conversation_store.hpp"
#include "store/sqlite_connection.hpp"

namespace kiv {

std::expected<std::int64_t, std::string> write_conversation(ConversationStore& store, const std::filesystem::path& database, const Json& account,
                                                            const std::string& id, std::int64_t revision,
                                                            const Json& meta, std::uint64_t keep, const Json& events);

std::expected<std::int64_t, std::string> archive_conversation_row(ConversationStore& store, const std::filesystem::path& database,
                                                                  const Json& account, const std::string& id,
                                                                  std::int64_t revision);

// [{"meta", "revision"}] of the live conversations, newest "updatedAt" first.
std::expected<Json, std::string> list_conversations_rows(ConversationStore& store, const std::filesystem::path& database, const Json& account);

// {"meta", "revision", "events"} of a live conversation.
std::expected<Json, std::string> read_conversation(ConversationStore& store, const std::filesystem::path& database, const Json& account,
                                                   const std::string& id);

// Shared row helpers of the store's writers.

struct StoredConversationRow {
  std::int64_t revision;
  bool archived;
  std::string meta;
};

// The row of (account key, id), archived or not.
std::expected<std::optional<StoredConversationRow>, std::string> read_conversation_row(SqliteConnection& connection,
                                                                                       const std::string& account_key,
                                                                                       const std::string& id);

// The events of a conversation as JSON values in position order.
std::expected<Json, std::string> load_event_values(SqliteConnection& connection, const std::string& account_key,
                                                   const std::string& id);

// Inserts the events at positions first, first + 1, ...
std::expected<void, std::string> insert_events(SqliteConnection& connection, const std::string& account_key,
                                               const std::string& id, std::int64_t first, const Json& events);

std::expected<void, std::string> delete_events_from(SqliteConnection& connection, const std::string& account_key,
                                                    const std::string& id, std::int64_t first);

}  // namespace kiv
