#pragma once

// The frame of every store operation: the store lock, the account key and a fresh
// connection, closed before the lock is released; and the write transaction style.
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "store/conversation_database.hpp"
#include "store/conversation_store.hpp"
#include "store/sqlite_connection.hpp"

namespace kiv {

struct StoreAccess {
  PoisonableMutex::Guard guard;
  std::string account_key;
  // Declared last so it is closed first.
  SqliteConnection connection;
};

// The operation's own connection, opened with the store lock held; the store's log
// index keeper is let go first when the files changed and holds the index after.
std::expected<SqliteConnection, std::string> open_store_connection(ConversationStore& store,
                                                                   const std::filesystem::path& database);

std::expected<StoreAccess, std::string> open_store_for_account(ConversationStore& store,
                                                               const std::filesystem::path& database,
                                                               const Json& account);

// "ROLLBACK" when the connection is still inside a transaction; its own failure is ignored.
void roll_back_if_open(SqliteConnection& connection);

// BEGIN IMMEDIATE, the body, COMMIT; a failure of the body or of the commit leaves the
// database as it was.
template <class Body>
auto in_write_transaction(SqliteConnection& connection, Body&& body) -> decltype(body()) {
  if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto result = body();
  if (!result) {
    roll_back_if_open(connection);
    return result;
  }
  auto committed = connection.execute("COMMIT");
  roll_back_if_open(connection);
  if (!committed) return std::unexpected(committed.error());
  return result;
}

inline constexpr std::string_view kRevisionOverflow = "revision overflow";

// The revision after a successful write.
inline std::expected<std::int64_t, std::string> next_revision(std::int64_t revision) {
  if (revision == std::numeric_limits<std::int64_t>::max()) return std::unexpected(std::string(kRevisionOverflow));
  return revision + 1;
}

}  // namespace kiv
