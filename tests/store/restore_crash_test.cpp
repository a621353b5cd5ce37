/*
 * Kills a restore, or the opening that rolls one back, at each named point and checks that the
 * next opening finds a whole database. The test program starts itself again as a child, with the
 * action and the kill point passed in environment variables, and the child's observer logs each
 * point it reaches. A first run without a kill yields the list of points, and the loops then use
 * that list. The parent rebuilds the files before each round and reads the outcome through a
 * normal opening.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "store/conversation_database.hpp"
#include "store/conversation_records.hpp"
#include "store/crash_points.hpp"
#include "store/database_backups.hpp"
#include "store/database_restore.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

// The child side: this test program started again with these variables runs one
// restore or one opening and kills itself at the named point.
constexpr const char* kChildAction = "KIV_STORE_CRASH_ACTION";
constexpr const char* kChildDatabase = "KIV_STORE_CRASH_DATABASE";
constexpr const char* kChildCrashAt = "KIV_STORE_CRASH_AT";
constexpr const char* kChildPointLog = "KIV_STORE_CRASH_LOG";

// The log line is written before the kill. The temporary stream closes at the end of its
// statement, so the line has reached the file when SIGKILL ends the process without running
// destructors.
void stop_at_named_point(std::string_view point) {
  if (const char* log = std::getenv(kChildPointLog)) std::ofstream(log, std::ios::app) << point << "\n";
  if (const char* target = std::getenv(kChildCrashAt); target != nullptr && point == target) raise(SIGKILL);
}

// In an ordinary run the action variable is unset and the test skips itself.
TEST(StoreCrashChild, Run) {
  const char* action = std::getenv(kChildAction);
  if (action == nullptr) GTEST_SKIP() << "runs only as the child of the crash tests";
  set_crash_point_observer(stop_at_named_point);
  const std::filesystem::path database = std::getenv(kChildDatabase);
  ConversationStore store;
  if (std::string_view(action) == "restore") {
    EXPECT_TRUE(stage_backup_restore(store, database, 0));
  } else {
    EXPECT_TRUE(open_conversation_store(database));
  }
}

enum class ChildEnd { finished, killed };

ChildEnd run_child(std::string_view action, const std::filesystem::path& database, std::string_view crash_at,
                   const std::filesystem::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv(kChildAction, std::string(action).c_str(), 1);
    setenv(kChildDatabase, database.c_str(), 1);
    setenv(kChildCrashAt, std::string(crash_at).c_str(), 1);
    setenv(kChildPointLog, log.c_str(), 1);
    // On Linux /proc/self/exe is the running program, so the child is this same test binary,
    // filtered down to the one test that acts as the child.
    execl("/proc/self/exe", "test_store", "--gtest_filter=StoreCrashChild.Run", static_cast<char*>(nullptr));
    // Reached only if the exec failed. _exit skips the exit handlers and buffers copied from the
    // parent, and 127 makes the status check there fail.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only SIGKILL counts as the planned end; another signal or a nonzero exit status is reported as
  // a failure.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ChildEnd::killed;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return ChildEnd::finished;
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Works on the file without the store. SQLite normally folds the log into the main file when the
// last connection closes; keep_wal turns that off, so the rows stay in the log.
void run_raw(const std::filesystem::path& database, const char* sql, bool keep_wal) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  if (keep_wal) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

class RestoreCrashTest : public StoreTest {
 protected:
  static constexpr std::string_view kRestored = "r1";
  static constexpr std::string_view kOld = "o1,o2";

  // The backup holds "r1"; the live database holds "o1" in its main file and "o2" only
  // in its write-ahead log, so a main file and a log of different databases show.
  void prepare() {
    std::filesystem::remove_all(workspace());
    // The store object outlives the wiped folder from round to round, so its record of earlier
    // backups is cleared along with the files.
    store_.backed_up_workspace_indexes.clear();
    ASSERT_TRUE(write_conversation(store_, database(), kSignedOut, "r1", 0, {{"id", "r1"}}, 0, Json::array()));
    ASSERT_TRUE(backup_conversation_database(store_, database()));
    run_raw(database(), "DELETE FROM conversations; INSERT INTO conversations VALUES('', 'o1', 1, 0, '{}');", false);
    run_raw(database(), "INSERT INTO conversations VALUES('', 'o2', 1, 0, '{}');", true);
    ASSERT_GT(std::filesystem::file_size(sibling("conversations.sqlite-wal")), 0u);
  }

  // The opening is itself the step under test, since it rolls back a pending restore. On failure
  // the error text is returned, so it shows up in the comparison.
  std::string live_ids() {
    auto connection = open_conversation_store(database());
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return connection.error();
    EXPECT_EQ(connection->query_text("PRAGMA integrity_check"), "ok");
    return connection->query_text("SELECT group_concat(id) FROM (SELECT id FROM conversations ORDER BY id)")
        .value_or("unreadable");
  }

  std::filesystem::path log() const { return temp_.path() / "points.log"; }
};

TEST_F(RestoreCrashTest, EveryInterruptionConvergesToTheOldOrTheRestoredDatabase) {
  prepare();
  ASSERT_EQ(run_child("restore", database(), "", log()), ChildEnd::finished);
  // The points are read into memory now, because later children append to the same log.
  const auto restore_points = read_lines(log());
  ASSERT_GE(restore_points.size(), 5u);
  ASSERT_EQ(restore_points.back(), "restore:marker-deleted");
  EXPECT_EQ(live_ids(), kRestored);

  for (const auto& point : restore_points) {
    SCOPED_TRACE(point);
    prepare();
    ASSERT_EQ(run_child("restore", database(), point, log()), ChildEnd::killed);
    // Deleting the marker is what commits the restore. A kill at any earlier point leads back to
    // "o1,o2", and "o2" shows that the log came back with its main file.
    EXPECT_EQ(live_ids(), point == "restore:marker-deleted" ? kRestored : kOld);
  }

  prepare();
  ASSERT_EQ(run_child("restore", database(), "restore:in-place", log()), ChildEnd::killed);
  // The log is appended to, so it is removed to keep the restore's points out of the list of
  // roll-back points.
  std::filesystem::remove(log());
  ASSERT_EQ(run_child("open", database(), "", log()), ChildEnd::finished);
  const auto rollback_points = read_lines(log());
  ASSERT_EQ(rollback_points, (std::vector<std::string>{"rollback:main", "rollback:wal", "rollback:shm"}));

  // A roll-back that is itself interrupted is repeated by the next opening.
  for (const auto& rollback_point : rollback_points) {
    SCOPED_TRACE(rollback_point);
    prepare();
    ASSERT_EQ(run_child("restore", database(), "restore:in-place", log()), ChildEnd::killed);
    ASSERT_EQ(run_child("open", database(), rollback_point, log()), ChildEnd::killed);
    // The marker has to outlast even the last roll-back step, or the next opening wouldn't know to
    // repeat the work.
    EXPECT_TRUE(std::filesystem::exists(sibling("conversations.sqlite.restore-pending")));
    EXPECT_EQ(live_ids(), kOld);
  }
}

}  // namespace
}  // namespace kiv::testing
