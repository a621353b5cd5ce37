/*
 * Drives backup and restore of the conversation database on real files, then reads the results
 * back with sqlite3_cli. Rows go in through the store, each backup shifts the older copies one
 * slot up, and slot 0 holds the newest of at most three. A restore swaps a slot into the live path
 * and moves the displaced database into a recovery folder. The order matters where journal mode is
 * checked, because opening the database through the store changes it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "store/conversation_records.hpp"
#include "store/database_backups.hpp"
#include "store/database_restore.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

class DatabaseBackupsTest : public StoreTest {
 protected:
  // A failed ASSERT in a void helper returns from the helper alone, so the calling test carries on
  // to its own checks.
  void save_new(std::string_view id) {
    ASSERT_TRUE(write_conversation(store_, database(), kSignedOut, std::string(id), 0, {{"id", std::string(id)}}, 0,
                                   Json::array()));
  }
  void backup() {
    auto done = backup_conversation_database(store_, database());
    ASSERT_TRUE(done) << done.error();
    // Distinct modification times for the order checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The inner ORDER BY makes the joined ids comparable as text. The output ends in a newline, so
  // an empty table, whose group_concat is NULL, reads as "\n".
  std::string ids_in(const std::filesystem::path& file) {
    return sqlite3_cli(file, "SELECT group_concat(id) FROM (SELECT id FROM conversations ORDER BY id);");
  }
  std::filesystem::path slot(int n) const { return sibling("conversations.sqlite.backup." + std::to_string(n)); }
  std::vector<int> listed_slots() {
    auto listed = list_database_backups(store_, database());
    EXPECT_TRUE(listed);
    std::vector<int> slots;
    for (const auto& entry : *listed) slots.push_back(entry["index"].get<int>());
    return slots;
  }
};

TEST_F(DatabaseBackupsTest, ThreeSlotsRotateNewestFirst) {
  EXPECT_EQ(list_database_backups(store_, database()), Json::array());
  // The rounds store "a", then "a,b", then "a,b,c", so the oldest copy ends in slot 2 with the
  // fewest rows.
  for (const auto id : {"a", "b", "c"}) {
    save_new(id);
    backup();
  }
  EXPECT_EQ(ids_in(slot(0)), "a,b,c\n");
  EXPECT_EQ(ids_in(slot(1)), "a,b\n");
  EXPECT_EQ(ids_in(slot(2)), "a\n");
  auto listed = list_database_backups(store_, database());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  for (int n = 0; n < 3; ++n) EXPECT_EQ((*listed)[n]["index"], n);
  EXPECT_GT((*listed)[0]["modifiedAtEpochMs"].get<std::int64_t>(), (*listed)[1]["modifiedAtEpochMs"].get<std::int64_t>());
  EXPECT_GT((*listed)[1]["modifiedAtEpochMs"].get<std::int64_t>(), (*listed)[2]["modifiedAtEpochMs"].get<std::int64_t>());
  for (int n = 0; n < 3; ++n) {
    // A backup has to stand alone as one file: journal mode "delete" means it needs no write-ahead
    // log beside it.
    EXPECT_EQ(sqlite3_cli(slot(n), "PRAGMA integrity_check; PRAGMA journal_mode; PRAGMA user_version;"),
              "ok\ndelete\n2\n");
  }

  // With all slots taken, a fourth backup drops the oldest: "a" goes and "a,b" moves from slot 1
  // to slot 2.
  save_new("d");
  backup();
  EXPECT_EQ(ids_in(slot(2)), "a,b\n");
  EXPECT_EQ(ids_in(slot(0)), "a,b,c,d\n");
}

TEST_F(DatabaseBackupsTest, UnusableSlotsAreNeitherListedNorRestored) {
  for (const auto id : {"a", "b", "c"}) {
    save_new(id);
    backup();
  }
  const auto bytes = read_file(slot(1));
  // Slot 1 loses half its pages and slot 2 claims schema version 3 where the store writes 2. Both
  // files still exist, so the listing has to look inside them to leave them out.
  write_file(slot(1), bytes.substr(0, bytes.size() / 2));
  sqlite3_cli(slot(2), "PRAGMA user_version=3;");
  EXPECT_EQ(listed_slots(), std::vector<int>{0});

  const auto before = std::distance(std::filesystem::directory_iterator(workspace()), {});
  for (const std::uint64_t n : {1, 2}) {
    auto restored = stage_backup_restore(store_, database(), n);
    ASSERT_FALSE(restored);
    // Damage may be reported by SQLite itself or by the store's own check, so either message will
    // do.
    EXPECT_TRUE(restored.error() == "invalid conversation backup" || restored.error() == "database disk image is malformed")
        << restored.error();
  }
  EXPECT_EQ(stage_backup_restore(store_, database(), 3).error(), "invalid backup index");
  std::filesystem::remove(slot(0));
  EXPECT_EQ(stage_backup_restore(store_, database(), 0).error(), "unable to open database file");
  // The one entry fewer is slot 0, removed just above. Four refused restores have left no staging
  // folder or marker behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(workspace()), {}), before - 1);
  EXPECT_EQ(ids_in(database()), "a,b,c\n");
}

TEST_F(DatabaseBackupsTest, RestoreReplacesTheLiveDatabaseAndKeepsTheDisplacedFiles) {
  save_new("a");
  backup();
  save_new("b");
  auto restored = stage_backup_restore(store_, database(), 0);
  ASSERT_TRUE(restored) << restored.error();
  const std::filesystem::path recovery(*restored);
  // The folder name ends in a random version 4 UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(recovery.filename().string(),
                               std::regex("conversation-recovery-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")))
      << *restored;
  EXPECT_EQ(recovery.parent_path(), workspace());
  EXPECT_EQ(ids_in(recovery / "conversations.sqlite"), "a,b\n");
  EXPECT_FALSE(std::filesystem::exists(recovery / "restored.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(sibling("conversations.sqlite.restore-pending")));
  // This has to run before the listing below. The restored file is still in the backup's "delete"
  // mode, and the store's next opening turns it to "wal".
  EXPECT_EQ(sqlite3_cli(database(), "PRAGMA journal_mode;"), "delete\n");
  EXPECT_EQ(ids_in(database()), "a\n");
  EXPECT_EQ(list_conversations_rows(store_, database(), kSignedOut)->size(), 1u);
  EXPECT_EQ(sqlite3_cli(database(), "PRAGMA journal_mode;"), "wal\n");
}

TEST_F(DatabaseBackupsTest, RestoredVersionOneBackupIsMigratedByTheNextOpening) {
  save_new("a");
  backup();
  // Strips slot 0 back to the version 1 schema, so the restore brings in a database older than the
  // store's own.
  sqlite3_cli(slot(0),
              "ALTER TABLE workspace_state DROP COLUMN revision; DROP TABLE workspace_baseline; DROP TABLE "
              "workspace_recovery; DROP TABLE archived_recovery; PRAGMA user_version=1;");
  ASSERT_TRUE(stage_backup_restore(store_, database(), 0));
  EXPECT_EQ(list_conversations_rows(store_, database(), kSignedOut)->size(), 1u);
  EXPECT_EQ(sqlite3_cli(database(), "PRAGMA user_version;"), "2\n");
  EXPECT_EQ(sqlite3_cli(sibling("conversations.sqlite.pre-v2"), "PRAGMA user_version;"), "1\n");
}

// Starts over an unchanged, emptied store must not rotate the good backups out.
TEST_F(DatabaseBackupsTest, UnchangedOrEmptiedStoreKeepsTheBackupsThatHoldData) {
  save_new("a");
  backup();
  backup();
  EXPECT_EQ(listed_slots(), std::vector<int>{0});

  save_new("b");
  backup();
  save_new("c");
  backup();
  sqlite3_cli(database(), "DELETE FROM conversations;");
  for (int start = 0; start < 3; ++start) backup();
  EXPECT_EQ(ids_in(slot(0)), "a,b,c\n");
  EXPECT_EQ(ids_in(slot(1)), "a,b\n");
  EXPECT_EQ(ids_in(slot(2)), "a\n");

  // With room to spare, the empty copy is kept without losing a backup, once.
  std::filesystem::remove(slot(1));
  std::filesystem::remove(slot(2));
  // The first call moves "a,b,c" to slot 1 and puts the empty copy in slot 0. The other two find
  // nothing changed, so slot 2 stays absent.
  for (int start = 0; start < 3; ++start) backup();
  EXPECT_EQ(ids_in(slot(0)), "\n");
  EXPECT_EQ(ids_in(slot(1)), "a,b,c\n");
  EXPECT_FALSE(std::filesystem::exists(slot(2)));
}

}  // namespace
}  // namespace kiv::testing
