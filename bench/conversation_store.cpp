// Appending 10 events to a stored conversation of 10, 1,000 and 10,000 events through the
// store API; the time should stay well under a millisecond and not grow with the size.
// The peer makes the same statements on the same tables with plain SQLite, one connection
// per write and its default checkpoint on close; with the second argument 1 it instead
// keeps the log on close and holds one idle connection open: the floor of a connection
// per write.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "store/conversation_database.hpp"
#include "store/conversation_records.hpp"
#include "store/conversation_store.hpp"
#include "store/sqlite_connection.hpp"
#include "support/temp_home.hpp"

namespace {

kiv::Json events_from(std::int64_t first, std::int64_t count) {
  kiv::Json events = kiv::Json::array();
  for (std::int64_t i = first; i < first + count; ++i) {
    events.push_back({{"type", "message"}, {"id", "e" + std::to_string(i)}, {"text", "a line of the conversation"}});
  }
  return events;
}

void AppendTenEvents(benchmark::State& state) {
  const std::int64_t stored = state.range(0);
  const kiv::testing::ScopedTempDir folder;
  const auto database = folder.path() / "conversations.sqlite";
  kiv::ConversationStore store;
  const kiv::Json account = nullptr;
  const kiv::Json meta = {{"id", "c"}, {"title", "Conversation"}, {"updatedAt", "2026-01-01T00:00:00Z"}};
  auto revision = kiv::write_conversation(store, database, account, "c", 0, meta, 0, events_from(0, stored));
  if (!revision) throw std::runtime_error(revision.error());
  // Each round keeps the stored events and writes ten after them, replacing the previous
  // round's ten, so the conversation keeps its size however many rounds run.
  const kiv::Json ten = events_from(stored, 10);
  for (auto _ : state) {
    revision = kiv::write_conversation(store, database, account, "c", *revision, meta,
                                       static_cast<std::uint64_t>(stored), ten);
    if (!revision) throw std::runtime_error(revision.error());
  }
}

// Fails the benchmark with the library's message.
template <class Result>
auto or_throw(Result result) {
  if (!result) throw std::runtime_error(result.error());
  if constexpr (!std::is_void_v<typename Result::value_type>) return std::move(*result);
}

void insert_rows(kiv::SqliteConnection& db, const kiv::Json& events, std::int64_t first) {
  auto insert = or_throw(kiv::SqliteStatement::prepare(db, "INSERT INTO conversation_events VALUES('','c',?1,?2)"));
  std::int64_t seq = first;
  for (const auto& event : events) {
    insert.reset();
    or_throw(insert.bind(1, seq++).bind(2, event.dump()).run());
  }
}

kiv::SqliteConnection open_plain(const std::filesystem::path& database, bool keep_log) {
  auto db = or_throw(kiv::SqliteConnection::open(database, kiv::kStoreOpenFlags));
  if (keep_log) sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  or_throw(db.execute("PRAGMA foreign_keys=ON"));
  return db;
}

// The same tables and the same statements as a save: the row's revision, the count of
// stored events, the row's new revision, the ten events replaced.
void PlainSqliteAppendTenEvents(benchmark::State& state) {
  const std::int64_t stored = state.range(0);
  const bool keep_log = state.range(1) == 1;
  const kiv::testing::ScopedTempDir folder;
  const auto database = folder.path() / "conversations.sqlite";
  std::optional<kiv::SqliteConnection> idle = open_plain(database, keep_log);
  std::string schema = "PRAGMA journal_mode=WAL; BEGIN;";
  for (const auto statement : kiv::kSchemaStatements) schema += statement;
  or_throw(idle->execute(schema + "INSERT INTO conversations VALUES('','c',1,0,'{}');"));
  insert_rows(*idle, events_from(0, stored), 0);
  or_throw(idle->execute("COMMIT"));
  if (!keep_log) idle.reset();
  const kiv::Json ten = events_from(stored, 10);
  const std::string save = "BEGIN IMMEDIATE;"
      "SELECT revision,archived,meta FROM conversations WHERE account='' AND id='c';"
      "SELECT COUNT(*) FROM conversation_events WHERE account='' AND id='c';"
      "UPDATE conversations SET revision=revision+1 WHERE account='' AND id='c';"
      "DELETE FROM conversation_events WHERE account='' AND id='c' AND seq>=" + std::to_string(stored);
  for (auto _ : state) {
    auto db = open_plain(database, keep_log);
    or_throw(db.execute(save));
    insert_rows(db, ten, stored);
    or_throw(db.execute("COMMIT"));
  }
}

BENCHMARK(AppendTenEvents)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(PlainSqliteAppendTenEvents)->ArgsProduct({{10, 1'000, 10'000}, {0, 1}})->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
