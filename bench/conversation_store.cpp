// Appending 10 events to a stored conversation of 10, 1,000 and 10,000 events through the
// store API; the time should stay well under a millisecond and not grow with the size.
// The peer makes the same statements on the same tables with plain SQLite, one connection
// per write and its default checkpoint on close; with the second argument 1 it instead
// keeps the log on close and holds one idle connection open: the floor of a connection
// per write.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "store/conversation_database.hpp"
#include "store/conversation_records.hpp"
#include "store/conversation_store.hpp"

namespace {

kiv::Json events_from(std::int64_t first, std::int64_t count) {
  kiv::Json events = kiv::Json::array();
  for (std::int64_t i = first; i < first + count; ++i) {
    events.push_back({{"type", "message"}, {"id", "e" + std::to_string(i)}, {"text", "a line of the conversation"}});
  }
  return events;
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/kiv-bench-store-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
  }
  ~TemporaryFolder() { std::filesystem::remove_all(path_); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  std::filesystem::path database() const { return path_ / "conversations.sqlite"; }

 private:
  std::filesystem::path path_;
};

void AppendTenEvents(benchmark::State& state) {
  const std::int64_t stored = state.range(0);
  const TemporaryFolder folder;
  const auto database = folder.database();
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

void run(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

void insert_rows(sqlite3* db, const kiv::Json& events, std::int64_t first) {
  sqlite3_stmt* insert = nullptr;
  const char* sql = "INSERT INTO conversation_events VALUES('','c',?1,?2)";
  if (sqlite3_prepare_v2(db, sql, -1, &insert, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  std::int64_t seq = first;
  for (const auto& event : events) {
    const std::string text = event.dump();
    sqlite3_bind_int64(insert, 1, seq++);
    sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

sqlite3* open_plain(const std::filesystem::path& database, bool keep_log) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open the peer database");
  if (keep_log) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  run(db, "PRAGMA foreign_keys=ON");
  return db;
}

// The same tables and the same statements as a save: the row's revision, the count of
// stored events, the row's new revision, the ten events replaced.
void PlainSqliteAppendTenEvents(benchmark::State& state) {
  const std::int64_t stored = state.range(0);
  const bool keep_log = state.range(1) == 1;
  const TemporaryFolder folder;
  const auto database = folder.database();
  sqlite3* db = open_plain(database, keep_log);
  std::string schema = "PRAGMA journal_mode=WAL; BEGIN;";
  for (const auto statement : kiv::kSchemaStatements) schema += statement;
  run(db, schema + "INSERT INTO conversations VALUES('','c',1,0,'{}');");
  insert_rows(db, events_from(0, stored), 0);
  run(db, "COMMIT");
  sqlite3* idle = keep_log ? db : nullptr;
  if (!keep_log) sqlite3_close(db);
  const kiv::Json ten = events_from(stored, 10);
  const std::string save = "BEGIN IMMEDIATE;"
      "SELECT revision,archived,meta FROM conversations WHERE account='' AND id='c';"
      "SELECT COUNT(*) FROM conversation_events WHERE account='' AND id='c';"
      "UPDATE conversations SET revision=revision+1 WHERE account='' AND id='c';"
      "DELETE FROM conversation_events WHERE account='' AND id='c' AND seq>=" + std::to_string(stored);
  for (auto _ : state) {
    db = open_plain(database, keep_log);
    run(db, save);
    insert_rows(db, ten, stored);
    run(db, "COMMIT");
    sqlite3_close(db);
  }
  sqlite3_close(idle);
}

BENCHMARK(AppendTenEvents)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(PlainSqliteAppendTenEvents)->ArgsProduct({{10, 1'000, 10'000}, {0, 1}})->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
