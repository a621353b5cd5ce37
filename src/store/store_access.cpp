/*
 * Opens connections for store operations. The index keeper is checked before the open and asked to
 * hold after it, and both steps rely on the caller holding the store lock.
 */
#include "store/store_access.hpp"

#include "store/store_paths.hpp"

namespace kiv {

std::expected<SqliteConnection, std::string> open_store_connection(ConversationStore& store,
                                                                   const std::filesystem::path& database) {
  store.log_index_keeper.release_if_stale(database);
  auto connection = open_conversation_store(database);
  if (connection) store.log_index_keeper.hold(database);
  return connection;
}

std::expected<StoreAccess, std::string> open_store_for_account(ConversationStore& store,
                                                               const std::filesystem::path& database,
                                                               const Json& account) {
  auto guard = store.store_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  auto key = workspace_account_key(account);
  if (!key) return std::unexpected(key.error());
  auto connection = open_store_connection(store, database);
  if (!connection) return std::unexpected(connection.error());
  // The guard moves into the result, so the lock lasts as long as the caller keeps it; the error
  // returns above release it.
  return StoreAccess{std::move(*guard), std::move(*key), std::move(*connection)};
}

void roll_back_if_open(SqliteConnection& connection) {
  // SQLite ends the transaction itself on some errors, and a ROLLBACK would then fail.
  if (connection.in_transaction()) (void)connection.execute("ROLLBACK");
}

}  // namespace kiv
