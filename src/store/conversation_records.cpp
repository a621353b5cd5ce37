/*
 * Keeps each account's conversations in SQLite as a row with revision, archived flag and JSON
 * meta, plus one row per event, numbered by seq. The entry points turn the account into a
 * connection and an account key, and the writers then run their checks and changes inside one
 * write transaction. A write to a stored conversation goes through only when the caller's revision
 * equals the stored one, and it returns the next revision for the caller's following write. Saving
 * keeps a prefix of the events and replaces the rest; archiving drops the events but leaves the
 * row, so the id stays taken.
 */
#include "store/conversation_records.hpp"

#include <optional>

#include "store/store_access.hpp"
#include "store/store_error.hpp"
#include "store/store_json.hpp"

namespace kiv {

namespace {

constexpr std::string_view kConversationConflict = "conversation_conflict";
constexpr std::string_view kConversationArchived = "conversation_archived";

// COUNT(*) yields one row even when nothing matches, so the step is tested for errors only and an
// unknown id counts as 0.
std::expected<std::uint64_t, std::string> count_events(SqliteConnection& connection, const std::string& account_key,
                                                       const std::string& id) {
  auto count = SqliteStatement::prepare(connection,
                                        "SELECT COUNT(*) FROM conversation_events WHERE account=?1 AND id=?2");
  if (!count) return std::unexpected(count.error());
  count->bind(1, account_key).bind(2, id);
  auto row = count->step();
  if (!row) return std::unexpected(row.error());
  return static_cast<std::uint64_t>(count->column_integer(0));
}

// Meta that is not an object, or whose id is missing or not a string, fails just like a different
// id.
bool meta_names_id(const Json& meta, const std::string& id) {
  const Json& meta_id = member_or_null(meta, "id");
  return meta.is_object() && meta_id.is_string() && meta_id.get_ref<const std::string&>() == id;
}

// Replaces the tail of the event list: with 5 stored events, keep 3 and 2 new events, positions 3
// and 4 are deleted and the new events take them. It must run inside a write transaction, because
// the checks and the three changes belong together; an error after the upsert would otherwise
// leave new meta beside old events.
std::expected<std::int64_t, std::string> save_rows(SqliteConnection& connection, const std::string& account_key,
                                                   const std::string& id, std::int64_t revision, const Json& meta,
                                                   std::uint64_t keep, const Json& events) {
  auto stored = read_conversation_row(connection, account_key, id);
  if (!stored) return std::unexpected(stored.error());
  // Archived is tested before the revision, so a caller with an old revision learns that the
  // conversation is archived rather than getting a conflict.
  if (*stored && (*stored)->archived) return store_error(kConversationArchived);
  if (*stored && (*stored)->revision != revision) return store_error(kConversationConflict);
  // Without a row, the only valid start is revision 0 with nothing kept. Any other pair means the
  // caller expects a state the store does not have.
  if (!*stored && (revision != 0 || keep != 0)) return store_error(kConversationConflict);
  auto count = count_events(connection, account_key, id);
  if (!count) return std::unexpected(count.error());
  // A keep equal to the count appends. A larger one would leave a gap: with 5 events stored, keep
  // 7 would put the first new event at 7 and leave 5 and 6 unused.
  if (keep > *count) return store_error("invalid conversation keep");
  auto next = next_revision(revision);
  if (!next) return next;
  auto meta_text = to_json_text(meta);
  if (!meta_text) return std::unexpected(meta_text.error());
  // A first save inserts the row with archived 0, a later one changes just revision and meta.
  // Archived rows were turned away above, so the update does not have to touch that flag.
  auto upsert = SqliteStatement::prepare(
      connection,
      "INSERT INTO conversations(account,id,revision,archived,meta) VALUES(?1,?2,?3,0,?4) "
      "ON CONFLICT(account,id) DO UPDATE SET revision=excluded.revision, meta=excluded.meta");
  if (!upsert) return std::unexpected(upsert.error());
  upsert->bind(1, account_key).bind(2, id).bind(3, *next).bind(4, *meta_text);
  if (auto done = upsert->run(); !done) return std::unexpected(done.error());
  // The cast keeps the value, since keep is at most a count that SQLite delivered as a signed
  // 64-bit integer.
  const auto first = static_cast<std::int64_t>(keep);
  // The old tail goes first, so that the new events do not meet rows still stored at their
  // positions.
  if (auto deleted = delete_events_from(connection, account_key, id, first); !deleted) {
    return std::unexpected(deleted.error());
  }
  if (auto inserted = insert_events(connection, account_key, id, first, events); !inserted) {
    return std::unexpected(inserted.error());
  }
  return next;
}

// Turns the row into a marker: flag set, revision moved on, meta cut down, events removed. The row
// has to stay because save_rows recognises an archived id by it; without it, a save with revision
// 0 would create the conversation afresh.
std::expected<std::int64_t, std::string> archive_rows(SqliteConnection& connection, const std::string& account_key,
                                                      const std::string& id, std::int64_t revision) {
  auto stored = read_conversation_row(connection, account_key, id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return store_error(kConversationConflict);
  // A repeated archive call gets the archived error whichever revision it names, so the caller can
  // tell it from a conflict.
  if ((*stored)->archived) return store_error(kConversationArchived);
  if ((*stored)->revision != revision) return store_error(kConversationConflict);
  auto meta = parse_json_text((*stored)->meta);
  if (!meta) return std::unexpected(meta.error());
  // Only the link to the server conversation outlives the archive.
  Json archived_meta = Json::object();
  // A missing or non-string server id is left out, and the archived meta is then an empty object.
  if (const Json& server_id = member_or_null(*meta, "serverConversationId"); server_id.is_string()) {
    archived_meta["serverConversationId"] = server_id;
  }
  auto next = next_revision(revision);
  if (!next) return next;
  auto archived_text = to_json_text(archived_meta);
  if (!archived_text) return std::unexpected(archived_text.error());
  auto update = SqliteStatement::prepare(
      connection, "UPDATE conversations SET archived=1, revision=?3, meta=?4 WHERE account=?1 AND id=?2");
  if (!update) return std::unexpected(update.error());
  // The parameters are numbered, so the bind calls follow the numbers and not the order in the SQL
  // text, where ?3 comes first.
  update->bind(1, account_key).bind(2, id).bind(3, *next).bind(4, *archived_text);
  if (auto done = update->run(); !done) return std::unexpected(done.error());
  // Positions start at 0, so this removes the whole event list.
  if (auto deleted = delete_events_from(connection, account_key, id, 0); !deleted) {
    return std::unexpected(deleted.error());
  }
  return next;
}

}  // namespace

std::expected<std::int64_t, std::string> write_conversation(ConversationStore& store, const std::filesystem::path& database, const Json& account,
                                                            const std::string& id, std::int64_t revision,
                                                            const Json& meta, std::uint64_t keep, const Json& events) {
  // Checked before the store is opened: the row key and the id inside the meta must agree, since
  // listings return the meta without a separate id.
  if (id.empty() || !meta_names_id(meta, id)) return store_error("invalid conversation id");
  auto access = open_store_for_account(store, database, account);
  if (!access) return std::unexpected(access.error());
  // The stored revision is read inside the transaction as well. Read outside it, another writer
  // could advance the revision between the test and the update.
  return in_write_transaction(access->connection, [&] {
    return save_rows(access->connection, access->account_key, id, revision, meta, keep, events);
  });
}

std::expected<std::int64_t, std::string> archive_conversation_row(ConversationStore& store, const std::filesystem::path& database,
                                                                  const Json& account, const std::string& id,
                                                                  std::int64_t revision) {
  auto access = open_store_for_account(store, database, account);
  if (!access) return std::unexpected(access.error());
  return in_write_transaction(access->connection,
                              [&] { return archive_rows(access->connection, access->account_key, id, revision); });
}

// Rows without "updatedAt" come last, because SQLite sorts NULL lowest and the order is
// descending; equal times fall back to the id. A single row whose meta does not parse fails the
// whole listing.
std::expected<Json, std::string> list_conversations_rows(ConversationStore& store, const std::filesystem::path& database, const Json& account) {
  auto access = open_store_for_account(store, database, account);
  if (!access) return std::unexpected(access.error());
  auto select = SqliteStatement::prepare(access->connection,
                                         "SELECT meta,revision FROM conversations WHERE account=?1 AND archived=0 "
                                         "ORDER BY json_extract(meta,'$.updatedAt') DESC,id");
  if (!select) return std::unexpected(select.error());
  select->bind(1, access->account_key);
  Json rows = Json::array();
  for (;;) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    auto meta_text = select->column_text(0);
    if (!meta_text) return std::unexpected(meta_text.error());
    auto meta = parse_json_text(*meta_text);
    if (!meta) return std::unexpected(meta.error());
    rows.push_back({{"meta", std::move(*meta)}, {"revision", select->column_integer(1)}});
  }
}

// The query filters out archived rows, so an archived id gives the same conversation_not_found as
// an unknown one, unlike the writers, which tell the two apart.
std::expected<Json, std::string> read_conversation(ConversationStore& store, const std::filesystem::path& database, const Json& account,
                                                   const std::string& id) {
  auto access = open_store_for_account(store, database, account);
  if (!access) return std::unexpected(access.error());
  auto select = SqliteStatement::prepare(
      access->connection, "SELECT meta,revision FROM conversations WHERE account=?1 AND id=?2 AND archived=0");
  if (!select) return std::unexpected(select.error());
  select->bind(1, access->account_key).bind(2, id);
  auto row = select->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return store_error("conversation_not_found");
  auto meta_text = select->column_text(0);
  if (!meta_text) return std::unexpected(meta_text.error());
  const std::int64_t revision = select->column_integer(1);
  auto events = load_event_values(access->connection, access->account_key, id);
  if (!events) return std::unexpected(events.error());
  auto meta = parse_json_text(*meta_text);
  if (!meta) return std::unexpected(meta.error());
  return Json{{"events", std::move(*events)}, {"meta", std::move(*meta)}, {"revision", revision}};
}

// The result has two levels: an error means the query failed, an empty optional means there is no
// such row. Callers have to test both before reading the fields.
std::expected<std::optional<StoredConversationRow>, std::string> read_conversation_row(SqliteConnection& connection,
                                                                                       const std::string& account_key,
                                                                                       const std::string& id) {
  auto select = SqliteStatement::prepare(connection,
                                         "SELECT revision,archived,meta FROM conversations WHERE account=?1 AND id=?2");
  if (!select) return std::unexpected(select.error());
  select->bind(1, account_key).bind(2, id);
  auto row = select->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto meta = select->column_text(2);
  if (!meta) return std::unexpected(meta.error());
  return StoredConversationRow{select->column_integer(0), select->column_integer(1) != 0, std::move(*meta)};
}

// An id without events gives an empty array, not an error, so this cannot tell whether the
// conversation exists. One event that does not parse fails the whole load.
std::expected<Json, std::string> load_event_values(SqliteConnection& connection, const std::string& account_key,
                                                   const std::string& id) {
  auto select = SqliteStatement::prepare(
      connection, "SELECT event FROM conversation_events WHERE account=?1 AND id=?2 ORDER BY seq");
  if (!select) return std::unexpected(select.error());
  select->bind(1, account_key).bind(2, id);
  Json events = Json::array();
  for (;;) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return events;
    auto text = select->column_text(0);
    if (!text) return std::unexpected(text.error());
    auto event = parse_json_text(*text);
    if (!event) return std::unexpected(event.error());
    events.push_back(std::move(*event));
  }
}

std::expected<void, std::string> insert_events(SqliteConnection& connection, const std::string& account_key,
                                               const std::string& id, std::int64_t first, const Json& events) {
  auto insert = SqliteStatement::prepare(
      connection, "INSERT INTO conversation_events(account,id,seq,event) VALUES(?1,?2,?3,?4)");
  if (!insert) return std::unexpected(insert.error());
  std::int64_t seq = first;
  for (const Json& event : events) {
    auto text = to_json_text(event);
    if (!text) return std::unexpected(text.error());
    // SQLite refuses new bindings on a statement that was stepped and not reset, so the reset has
    // to come before the binds. On the first pass it has nothing to undo.
    insert->reset();
    insert->bind(1, account_key).bind(2, id).bind(3, seq++).bind(4, *text);
    if (auto done = insert->run(); !done) return done;
  }
  return {};
}

// The position first is deleted too: with events 0 to 4 and first 3, events 0, 1 and 2 remain.
// Matching no row is a success, which a plain append relies on.
std::expected<void, std::string> delete_events_from(SqliteConnection& connection, const std::string& account_key,
                                                    const std::string& id, std::int64_t first) {
  auto remove = SqliteStatement::prepare(connection,
                                         "DELETE FROM conversation_events WHERE account=?1 AND id=?2 AND seq>=?3");
  if (!remove) return std::unexpected(remove.error());
  remove->bind(1, account_key).bind(2, id).bind(3, first);
  return remove->run();
}

}  // namespace kiv
