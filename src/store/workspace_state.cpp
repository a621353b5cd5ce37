/*
 * Keeps one JSON state per account in SQLite and guards it with a revision, so that a save based
 * on an outdated read is refused. The public functions first open the store for the account and
 * then query with the key that this access carries. A read returns the revision that the caller
 * must hand back with its next write. Both listings of recovery copies go through collect_rows,
 * which leaves the shape of an element to its caller.
 */
#include "store/workspace_state.hpp"

#include <optional>

#include "store/store_access.hpp"
#include "store/store_json.hpp"

namespace kiv {

namespace {

// Writes only if the caller's revision equals the stored one, and answers the new revision. With 5
// stored, a caller that passes 4 gets workspace_state_conflict and the row stays as it was; one
// that passes 5 stores the result of next_revision(5).
std::expected<std::int64_t, std::string> save_state(SqliteConnection& connection, const std::string& account_key,
                                                    const Json& state, std::int64_t revision) {
  auto select = SqliteStatement::prepare(connection, "SELECT revision FROM workspace_state WHERE account=?1");
  if (!select) return std::unexpected(select.error());
  select->bind(1, account_key);
  auto row = select->step();
  if (!row) return std::unexpected(row.error());
  // An account without a row counts as revision 0, so its first save has to pass 0.
  const std::int64_t stored = *row ? select->column_integer(0) : 0;
  if (stored != revision) return std::unexpected(std::string("workspace_state_conflict"));
  auto next = next_revision(revision);
  if (!next) return next;
  auto text = to_json_text(state);
  if (!text) return std::unexpected(text.error());
  // One statement serves the first save and later ones alike. The conflict clause needs a unique
  // key on account.
  auto upsert = SqliteStatement::prepare(connection,
                                         "INSERT INTO workspace_state(account,state,revision) VALUES(?1,?2,?3) "
                                         "ON CONFLICT(account) DO UPDATE SET state=excluded.state, "
                                         "revision=excluded.revision");
  if (!upsert) return std::unexpected(upsert.error());
  upsert->bind(1, account_key).bind(2, *text).bind(3, *next);
  if (auto done = upsert->run(); !done) return std::unexpected(done.error());
  return next;
}

// Reads the text columns of every row of a query bound to the account key;
// make_element turns a row's texts into one JSON element.
template <class MakeElement>
std::expected<Json, std::string> collect_rows(SqliteConnection& connection, std::string_view sql,
                                              const std::string& account_key, int text_columns,
                                              MakeElement&& make_element) {
  auto select = SqliteStatement::prepare(connection, sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, account_key);
  Json elements = Json::array();
  // A step has three outcomes: an error, true for a row, and false once the rows are used up,
  // which is the only successful way out.
  for (;;) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return elements;
    // Built anew for each row, because make_element gets the vector by reference and may move its
    // strings out.
    std::vector<std::string> texts;
    for (int column = 0; column < text_columns; ++column) {
      auto text = select->column_text(column);
      if (!text) return std::unexpected(text.error());
      texts.push_back(std::move(*text));
    }
    // One element that cannot be made fails the whole query, so the caller gets the full list or
    // an error, not a shortened list.
    auto element = make_element(texts);
    if (!element) return std::unexpected(element.error());
    elements.push_back(std::move(*element));
  }
}

}  // namespace

std::expected<std::int64_t, std::string> write_workspace_state(ConversationStore& store, const std::filesystem::path& database,
                                                               const Json& account, const Json& state,
                                                               std::int64_t revision) {
  auto access = open_store_for_account(store, database, account);
  if (!access) return std::unexpected(access.error());
  // The revision check and the upsert go into the transaction as one callable; split apart,
  // another write could fall between them and be overwritten unnoticed.
  return in_write_transaction(access->connection,
                              [&] { return save_state(access->connection, access->account_key, state, revision); });
}

std::expected<Json, std::string> read_workspace_state(ConversationStore& store, const std::filesystem::path& database, const Json& account) {
  auto access = open_store_for_account(store, database, account);
  if (!access) return std::unexpected(access.error());
  auto select = SqliteStatement::prepare(access->connection,
                                         "SELECT state,revision FROM workspace_state WHERE account=?1");
  if (!select) return std::unexpected(select.error());
  select->bind(1, access->account_key);
  auto row = select->step();
  if (!row) return std::unexpected(row.error());
  // If the account has no row, these defaults are the answer: a null state with revision 0, the
  // value that a first save must pass.
  Json state;
  std::int64_t revision = 0;
  if (*row) {
    auto text = select->column_text(0);
    if (!text) return std::unexpected(text.error());
    auto value = parse_json_text(*text);
    if (!value) return std::unexpected(value.error());
    state = std::move(*value);
    revision = select->column_integer(1);
  }
  // The count 2 must match the SELECT list, whose order sets the indexes: texts[0] is the hash and
  // texts[1] the state. A recovery that does not parse fails the whole read, even when the main
  // state was read well.
  auto recoveries = collect_rows(
      access->connection, "SELECT hash,state FROM workspace_recovery WHERE account=?1 ORDER BY hash",
      access->account_key, 2, [](std::vector<std::string>& texts) -> std::expected<Json, std::string> {
        auto value = parse_json_text(texts[1]);
        if (!value) return std::unexpected(value.error());
        return Json{{"id", std::move(texts[0])}, {"state", std::move(*value)}};
      });
  if (!recoveries) return std::unexpected(recoveries.error());
  return Json{{"recoveries", std::move(*recoveries)}, {"revision", revision}, {"state", std::move(state)}};
}

std::expected<Json, std::string> list_archived_recoveries(ConversationStore& store, const std::filesystem::path& database, const Json& account) {
  auto access = open_store_for_account(store, database, account);
  if (!access) return std::unexpected(access.error());
  // The names shift between row and result: the hash column becomes id, while the id column
  // becomes originalId. Changing the SELECT list means changing the count 3 and the indexes in the
  // lambda with it.
  return collect_rows(
      access->connection, "SELECT id,hash,body FROM archived_recovery WHERE account=?1 ORDER BY id,hash",
      access->account_key, 3, [](std::vector<std::string>& texts) -> std::expected<Json, std::string> {
        auto body = parse_json_text(texts[2]);
        if (!body) return std::unexpected(body.error());
        return Json{{"body", std::move(*body)}, {"id", std::move(texts[1])}, {"originalId", std::move(texts[0])}};
      });
}

}  // namespace kiv
