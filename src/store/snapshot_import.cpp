/*
 * Imports one snapshot as the rows of an account that has none yet. import_workspace_snapshot
 * takes the store lock, gives way to workspace files on disk, compares the two account keys and
 * checks the sessions before it opens the database. write_snapshot_rows then works inside one
 * write transaction, so a failure halfway leaves no part of the snapshot behind. Its unchecked
 * member access relies on check_sessions having passed.
 */
#include "store/snapshot_import.hpp"

#include <set>

#include "store/conversation_records.hpp"
#include "store/store_access.hpp"
#include "store/store_error.hpp"
#include "store/store_json.hpp"
#include "store/store_paths.hpp"

namespace kiv {

namespace {

std::expected<void, std::string> check_sessions(const Json& snapshot) {
  const Json& sessions = member_or_null(snapshot, "sessions");
  // An empty list is refused like a missing one, so an import that writes has at least one
  // session.
  if (!sessions.is_array() || sessions.empty()) return store_error("invalid workspace sessions");
  std::set<std::string> seen;
  for (const Json& session : sessions) {
    const Json& id = member_or_null(session, "id");
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) return store_error("invalid workspace session id");
    // insert reports false for an id already in the set: with ids "a", "b", "a" the third session
    // is refused.
    if (!seen.insert(id.get<std::string>()).second || !member_or_null(session, "title").is_string() ||
        !member_or_null(session, "events").is_array()) {
      return store_error("invalid workspace session");
    }
  }
  return {};
}

std::expected<bool, std::string> account_has_rows(SqliteConnection& connection, const std::string& account_key) {
  auto select = SqliteStatement::prepare(connection,
                                         "SELECT EXISTS(SELECT 1 FROM conversations WHERE account=?1 UNION ALL "
                                         "SELECT 1 FROM workspace_state WHERE account=?1)");
  if (!select) return std::unexpected(select.error());
  select->bind(1, account_key);
  // SELECT EXISTS answers one row holding 0 or 1, so only a failed step needs handling and the row
  // flag is not looked at.
  auto row = select->step();
  if (!row) return std::unexpected(row.error());
  return select->column_integer(0) != 0;
}

std::expected<bool, std::string> write_snapshot_rows(SqliteConnection& connection, const std::string& account_key,
                                                     const Json& snapshot) {
  // Asked inside the write transaction, so no other connection can add rows between this check and
  // the inserts.
  auto has_rows = account_has_rows(connection, account_key);
  if (!has_rows) return has_rows;
  if (*has_rows) return false;
  Json state = snapshot;
  // The state row holds what is left at the top level; the sessions go to their own rows below.
  state.erase("sessions");
  auto state_text = to_json_text(state);
  if (!state_text) return std::unexpected(state_text.error());
  if (auto inserted = run_with_texts(connection, "INSERT INTO workspace_state(account,state,revision) VALUES(?1,?2,1)",
                                 {account_key, *state_text});
      !inserted) {
    return std::unexpected(inserted.error());
  }
  for (const Json& session : snapshot.at("sessions")) {
    const auto& id = session.at("id").get_ref<const std::string&>();
    Json meta = session;
    // The events are taken out of meta because insert_events receives them separately.
    meta.erase("events");
    auto meta_text = to_json_text(meta);
    if (!meta_text) return std::unexpected(meta_text.error());
    if (auto inserted = run_with_texts(
            connection, "INSERT INTO conversations(account,id,revision,archived,meta) VALUES(?1,?2,1,0,?3)",
            {account_key, id, *meta_text});
        !inserted) {
      return std::unexpected(inserted.error());
    }
    if (auto events = insert_events(connection, account_key, id, 0, session.at("events")); !events) {
      return std::unexpected(events.error());
    }
  }
  return true;
}

}  // namespace

std::expected<bool, std::string> import_workspace_snapshot(ConversationStore& store, const std::filesystem::path& database,
                                                           const std::filesystem::path& snapshot_path,
                                                           const Json& account, const Json& snapshot) {
  auto guard = store.store_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  // Tested before the snapshot is looked at, so with files present even an invalid snapshot gives
  // false and not an error.
  if (path_exists(snapshot_path) || path_exists(snapshot_path.parent_path() / "workspace-index.json")) return false;
  auto key = workspace_account_key(account);
  if (!key) return std::unexpected(key.error());
  auto snapshot_key = workspace_account_key(member_or_null(snapshot, "account"));
  if (!snapshot_key) return std::unexpected(snapshot_key.error());
  if (*snapshot_key != *key) return store_error("workspace account changed");
  if (auto checked = check_sessions(snapshot); !checked) return std::unexpected(checked.error());
  auto connection = open_store_connection(store, database);
  if (!connection) return std::unexpected(connection.error());
  // A false from the body is still a success to in_write_transaction, which commits a transaction
  // that wrote nothing; only an error rolls back.
  return in_write_transaction(*connection, [&] { return write_snapshot_rows(*connection, *key, snapshot); });
}

}  // namespace kiv
