/*
 * Opens conversation databases in different starting states and checks what is on disk afterwards:
 * new, older, newer, foreign and damaged files, and restores that were cut short. Most tests
 * prepare files by hand or through the sqlite3 command line, call the store, then read the result
 * from outside it, so the store's own reading code does not vouch for its writing. A marker file
 * beside the database tells an opening that a restore did not finish, and it is dealt with before
 * the database is used. The last tests cover the log file and the lock that operations share.
 */
#include <gtest/gtest.h>

#include "store/conversation_database.hpp"
#include "store/conversation_records.hpp"
#include "store/database_copy.hpp"
#include "store/database_restore.hpp"
#include "store/store_paths.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

using ConversationDatabaseTest = StoreTest;

// Returns the stored CREATE TABLE texts in the order of creation, one per line. Indexes are left
// out.
std::string schema_of(const std::filesystem::path& database) {
  return sqlite3_cli(database, "SELECT sql FROM sqlite_master WHERE type='table' ORDER BY rowid;");
}

// The version-1 schema: version 2 without workspace_state.revision and the three
// recovery tables.
constexpr std::string_view kVersionOneFixture =
    "CREATE TABLE conversations(account TEXT NOT NULL, id TEXT NOT NULL, revision INTEGER NOT NULL, archived INTEGER "
    "NOT NULL DEFAULT 0, meta TEXT NOT NULL, PRIMARY KEY(account,id));"
    "CREATE TABLE conversation_events(account TEXT NOT NULL, id TEXT NOT NULL, seq INTEGER NOT NULL, event TEXT NOT "
    "NULL, PRIMARY KEY(account,id,seq), FOREIGN KEY(account,id) REFERENCES conversations(account,id));"
    "CREATE TABLE workspace_state(account TEXT PRIMARY KEY, state TEXT NOT NULL);"
    "CREATE TABLE legacy_baseline(account TEXT NOT NULL, id TEXT NOT NULL, body TEXT NOT NULL, PRIMARY "
    "KEY(account,id));"
    "INSERT INTO workspace_state VALUES('', '{\"active\":\"a\"}');"
    "INSERT INTO conversations VALUES('', 'a', 4, 0, '{\"id\":\"a\"}');"
    "PRAGMA user_version=1;";

TEST_F(ConversationDatabaseTest, NewFileGetsTheSevenTablesAtVersionTwoInWalMode) {
  ASSERT_TRUE(open_conversation_store(database()));
  std::string expected;
  for (const auto statement : kSchemaStatements) {
    // SQLite keeps the statement's text without its final semicolon, so the last character is cut
    // before comparing. This relies on each schema statement ending in exactly one semicolon.
    expected += std::string(statement.substr(0, statement.size() - 1)) + "\n";
  }
  EXPECT_EQ(schema_of(database()), expected);
  // WAL mode is recorded in the file itself, so a separate process sees it after the store has
  // opened the database once.
  EXPECT_EQ(sqlite3_cli(database(), "PRAGMA user_version; PRAGMA journal_mode;"), "2\nwal\n");
}

TEST_F(ConversationDatabaseTest, VersionOneFileIsMigratedAfterACopyThatLaterOpeningsLeaveAlone) {
  std::filesystem::create_directories(workspace());
  sqlite3_cli(database(), kVersionOneFixture);
  ASSERT_TRUE(open_conversation_store(database()));

  // The version-1 row had no revision, so migration must give it the column's default of 1 and
  // keep its state text.
  EXPECT_EQ(sqlite3_cli(database(), "PRAGMA user_version; SELECT state, revision FROM workspace_state;"),
            "2\n{\"active\":\"a\"}|1\n");
  EXPECT_NE(schema_of(database()).find("revision INTEGER NOT NULL DEFAULT 1"), std::string::npos);
  const auto copy = sibling("conversations.sqlite.pre-v2");
  // The copy is still at version 1 and in delete mode, so it is a complete database in one file
  // that needs no log beside it.
  EXPECT_EQ(sqlite3_cli(copy, "PRAGMA integrity_check; PRAGMA user_version; PRAGMA journal_mode;"),
            "ok\n1\ndelete\n");
  EXPECT_FALSE(std::filesystem::exists(with_suffix(copy, "-wal")));

  // Both the bytes and the time are kept, because rewriting the copy with equal contents would
  // show only in the time.
  const auto bytes = read_file(copy);
  const auto modified = std::filesystem::last_write_time(copy);
  ASSERT_TRUE(open_conversation_store(database()));
  EXPECT_EQ(read_file(copy), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(copy), modified);
  for (const auto& entry : std::filesystem::directory_iterator(workspace())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// A refused file is left exactly as it was, its journal mode included.
TEST_F(ConversationDatabaseTest, RefusedFilesAreLeftUnchanged) {
  struct Case {
    std::string_view name;
    std::string_view script;
    std::string_view error;
  };
  // With no version set, a file that already has a table is not taken for a new one. Version 3 is
  // above the version 2 that the store writes, so it is refused rather than opened or lowered.
  const Case cases[] = {
      {"unversioned with a table", "CREATE TABLE notes(x);", "unversioned conversation database requires recovery"},
      {"newer version", "CREATE TABLE notes(x); PRAGMA user_version=3;", "unsupported conversation database version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so no log or table from the case before can affect
    // it.
    std::filesystem::remove_all(workspace());
    std::filesystem::create_directories(workspace());
    sqlite3_cli(database(), c.script);
    const auto before = read_file(database());
    auto opened = open_conversation_store(database());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_EQ(read_file(database()), before);
    EXPECT_EQ(sqlite3_cli(database(), "PRAGMA journal_mode; SELECT name FROM sqlite_master;"), "delete\nnotes\n");
  }

  // Without SQLite's header the failure comes from the library, so its own message is expected
  // here and not one of the store's.
  const std::string garbage(4096, 'x');
  write_file(database(), garbage);
  auto opened = open_conversation_store(database());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "file is not a database");
  EXPECT_EQ(read_file(database()), garbage);
}

TEST(WorkspaceAccountKey, NullObjectsAndRefusals) {
  // A key of nullopt means the account must be refused, while "" is a valid key, the one for null.
  struct Case {
    Json account;
    std::optional<std::string> key;
  };
  // Only null means signed out; false and 0 are refused rather than treated as empty. The id is
  // trimmed of Unicode white space too, here a no-break space, and a blank, numeric or missing id
  // is an error.
  const Case cases[] = {
      {nullptr, ""},
      {{{"kivUserId", " \t user-1\u00a0"}, {"email", "x"}}, "user-1"},
      {{{"kivUserId", "  "}}, std::nullopt},
      {{{"kivUserId", 7}}, std::nullopt},
      {{{"email", "x"}}, std::nullopt},
      {"user-1", std::nullopt},
      {false, std::nullopt},
      {0, std::nullopt},
      {Json::array({"user-1"}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account.dump());
    const auto key = workspace_account_key(c.account);
    if (c.key) {
      ASSERT_TRUE(key);
      EXPECT_EQ(*key, *c.key);
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), "invalid workspace account");
    }
  }
}

TEST_F(ConversationDatabaseTest, StagingPathWithALeftoverCompanionIsRefusedAndNothingIsCreated) {
  std::filesystem::create_directories(workspace());
  const auto stage = sibling("conversations.sqlite.backup.x.tmp");
  // SQLite takes a file with this name as the journal of the database beside it. Even an empty one
  // is enough for the path to be refused.
  write_file(with_suffix(stage, "-journal"), "");
  auto reserved = ensure_no_stage_sidecars(stage);
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(), "backup stage sidecar already exists");
  EXPECT_FALSE(std::filesystem::exists(stage));
}

TEST_F(ConversationDatabaseTest, InvalidRestoreMarkersStopEveryOpening) {
  std::filesystem::create_directories(workspace());
  // A separator could lead out of the workspace, and the third text lacks the expected prefix. The
  // marker stays after each refusal, so the next opening is stopped as well.
  for (const std::string_view text : {"conversation-recovery-a/b", "conversation-recovery-a\\b", "recovery-a"}) {
    SCOPED_TRACE(text);
    write_file(sibling("conversations.sqlite.restore-pending"), text);
    auto opened = open_conversation_store(database());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "invalid conversation recovery marker");
    EXPECT_TRUE(std::filesystem::exists(sibling("conversations.sqlite.restore-pending")));
  }
}

TEST_F(ConversationDatabaseTest, MarkerWithoutDisplacedDatabaseIsDeletedAndLiveFilesStay) {
  ASSERT_TRUE(write_conversation(store_, database(), kSignedOut, "a", 0, {{"id", "a"}}, 0, Json::array()));
  // This folder exists under the marker's name without the line break. If the marker were trimmed,
  // the rollback would put "displaced" over the live database and the final query would fail.
  std::filesystem::create_directories(sibling("conversation-recovery-1"));
  write_file(sibling("conversation-recovery-1") / "conversations.sqlite", "displaced");
  // The line break makes the marker name a folder that does not exist.
  write_file(sibling("conversations.sqlite.restore-pending"), "conversation-recovery-1\n");
  ASSERT_TRUE(open_conversation_store(database()));
  EXPECT_FALSE(std::filesystem::exists(sibling("conversations.sqlite.restore-pending")));
  EXPECT_EQ(sqlite3_cli(database(), "SELECT id FROM conversations;"), "a\n");
}

// The displaced files go back as one unit: a live companion that has no displaced
// counterpart belongs to the other database and is removed with it.
TEST_F(ConversationDatabaseTest, InterruptedRestoreIsRolledBackAsOneUnit) {
  std::filesystem::create_directories(workspace());
  const auto recovery = sibling("conversation-recovery-7");
  std::filesystem::create_directories(recovery);
  // Plain text stands in for database files, so the rollback is called directly; opening the
  // result would fail.
  write_file(recovery / "conversations.sqlite", "old main");
  write_file(recovery / "conversations.sqlite-wal", "old wal");
  write_file(database(), "restored main");
  write_file(sibling("conversations.sqlite-shm"), "restored shm");
  write_file(sibling("conversations.sqlite.restore-pending"), "conversation-recovery-7");

  auto rolled_back = roll_back_interrupted_restore(database());
  ASSERT_TRUE(rolled_back) << rolled_back.error();
  EXPECT_EQ(read_file(database()), "old main");
  EXPECT_EQ(read_file(sibling("conversations.sqlite-wal")), "old wal");
  EXPECT_FALSE(std::filesystem::exists(sibling("conversations.sqlite-shm")));
  EXPECT_FALSE(std::filesystem::exists(sibling("conversations.sqlite.restore-pending")));
  // The displaced file is still in the recovery folder, so it was copied back and not moved.
  EXPECT_EQ(read_file(recovery / "conversations.sqlite"), "old main");
  for (const auto& entry : std::filesystem::directory_iterator(recovery)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("rollback-")) << entry.path();
  }
}

// Between operations the store keeps the log's index of the files it last opened. When
// the log beside the database was swapped since, the next operation reads the log that
// is there now, not the index of the one it replaced.
TEST_F(ConversationDatabaseTest, AnOperationReadsTheLogThatReplacedTheOneOpenedBefore) {
  ASSERT_TRUE(write_conversation(store_, database(), kSignedOut, "a", 0, {{"id", "a"}}, 0, Json::array()));
  const auto log = sibling("conversations.sqlite-wal");
  const auto earlier_log = sibling("earlier.sqlite-wal");
  // Taken while the log holds only "a". The second write adds "b" to the live log alone, and the
  // rename then puts the earlier log in its place.
  std::filesystem::copy_file(log, earlier_log);
  ASSERT_TRUE(write_conversation(store_, database(), kSignedOut, "b", 0, {{"id", "b"}}, 0, Json::array()));
  std::filesystem::rename(earlier_log, log);

  auto listed = list_conversations_rows(store_, database(), kSignedOut);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["meta"]["id"], "a");
}

TEST(PoisonableMutex, AnExceptionThroughTheLockRefusesEveryLaterOperation) {
  ScopedTempDir dir;
  ConversationStore store;
  try {
    auto guard = store.store_lock.lock();
    ASSERT_TRUE(guard);
    // The guard is destroyed while the exception unwinds, and that is what marks the lock as
    // poisoned.
    throw std::runtime_error("fault inside");
  } catch (const std::runtime_error&) {
  }
  const auto database = dir.path() / "conversations.sqlite";
  auto saved = write_conversation(store, database, kSignedOut, "a", 0, {{"id", "a"}}, 0, Json::array());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "poisoned lock: another task failed inside");
  // The refusal comes before any file is touched, so the database was not even created.
  EXPECT_FALSE(std::filesystem::exists(database));
  // An ordinary error result does not poison.
  ConversationStore healthy;
  ASSERT_FALSE(write_conversation(healthy, database, kSignedOut, "", 0, {{"id", ""}}, 0, Json::array()));
  EXPECT_TRUE(write_conversation(healthy, database, kSignedOut, "a", 0, {{"id", "a"}}, 0, Json::array()));
}

}  // namespace
}  // namespace kiv::testing
