/*
 * Drives the workspace load against real files in a temporary folder: the legacy single file, the
 * index that replaces it, and one body file per session below "sessions". Each test lays out
 * files, calls load() and then checks both the answer and what is left on disk. The fixture's
 * store_ remembers which backups the current run made, so the order of load() and restart()
 * decides whether a backup may go. Tests that need an index without a conversion make it through
 * save_workspace_snapshot_locked with the same store_.
 */
#include <gtest/gtest.h>

#include "store/legacy_workspace_files.hpp"
#include "store/workspace_snapshot_load.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

// Paths and a sample shared by the tests. The helpers read the disk again on each call, so they
// show the state after the latest load or save.
class WorkspaceSnapshotLoadTest : public StoreTest {
 protected:
  // A fresh store state stands for the next run of the program.
  void restart() { store_.backed_up_workspace_indexes.clear(); }
  std::expected<Json, std::string> load() { return load_workspace_snapshot_files(store_, snapshot_path()); }
  // Parsing throws when the index is missing or broken, which fails the test that asked for it.
  Json index() { return Json::parse(read_file(sibling("workspace-index.json"))); }
  // `entry` is a position in the index, not a session id. Body files are named after a hash of
  // their content, so the name has to be looked up, and it can change whenever the index is
  // rewritten.
  std::filesystem::path body_of(int entry) {
    return sibling("sessions") / index()["sessions"][entry]["file"].get<std::string>();
  }
  std::filesystem::path backup() { return sibling("workspace-snapshot.json.bak"); }

  // "b" is active and "a" is not, and they hold two events and one, so a test can tell whose
  // history was loaded. Only "a" has an updatedAt.
  static Json two_session_single_file() {
    return Json::parse(R"({"account":null,"activeSessionId":"b","sessions":[
      {"id":"a","title":"A","updatedAt":"2024-01-01T00:00:00Z","events":[{"n":1}]},
      {"id":"b","title":"B","status":"idle","events":[{"n":2},{"n":3}]}]})");
  }
};

TEST_F(WorkspaceSnapshotLoadTest, EmptyFolderAnswersNullAndCreatesNothing) {
  std::filesystem::create_directories(workspace());
  // The answer names the index path although load() was given the single file's path, and a
  // missing workspace is a null snapshot, not an error.
  EXPECT_EQ(load(), (Json{{"path", sibling("workspace-index.json").string()}, {"snapshot", nullptr}}));
  EXPECT_TRUE(std::filesystem::is_empty(workspace()));
}

TEST_F(WorkspaceSnapshotLoadTest, SingleFileIsConvertedAndItsBackupRetiredOnlyInALaterRun) {
  write_file(snapshot_path(), two_session_single_file().dump());
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  // Only the active session "b" brings its events. "a" comes back with an empty list and
  // historyLoaded false, which tells an unloaded history from one that is really empty.
  EXPECT_EQ((*loaded)["snapshot"], Json::parse(R"({"account":null,"activeSessionId":"b","formatVersion":2,"sessions":[
      {"events":[],"historyLoaded":false,"id":"a","title":"A","updatedAt":"2024-01-01T00:00:00Z"},
      {"events":[{"n":2},{"n":3}],"id":"b","status":"idle","title":"B"}]})"));
  EXPECT_FALSE(std::filesystem::exists(snapshot_path()));
  EXPECT_EQ(Json::parse(read_file(backup())), two_session_single_file());
  // The history left out of the answer is in the body file, which holds the whole session as
  // compact JSON with sorted keys.
  EXPECT_EQ(read_file(body_of(0)), R"({"events":[{"n":1}],"id":"a","title":"A","updatedAt":"2024-01-01T00:00:00Z"})");

  ASSERT_TRUE(load());
  EXPECT_TRUE(std::filesystem::exists(backup())) << "kept during the run that made it";

  // From here the run no longer protects the backup, so only the missing body of "a" can be what
  // keeps it.
  restart();
  std::filesystem::remove(body_of(0));
  ASSERT_TRUE(load()) << "a missing inactive body does not fail the load";
  EXPECT_TRUE(std::filesystem::exists(backup())) << "kept while a body is missing";

  restart();
  // Putting the single file back and dropping the index forces a second conversion, which writes
  // the lost body again. The next run then finds the bodies complete and removes the backup.
  write_file(snapshot_path(), two_session_single_file().dump());
  std::filesystem::remove(sibling("workspace-index.json"));
  ASSERT_TRUE(load());
  restart();
  ASSERT_TRUE(load());
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(WorkspaceSnapshotLoadTest, MissingActiveBodyFailsTheLoad) {
  write_file(snapshot_path(), two_session_single_file().dump());
  ASSERT_TRUE(load());
  // Entry 1 is "b", the active session. Its events must be in the answer, so unlike the inactive
  // body above this one cannot be done without.
  const auto active_body = body_of(1);
  std::filesystem::remove(active_body);
  auto loaded = load();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("failed to read workspace " + active_body.string() + ": ")) << loaded.error();
}

// Session "a" is still valid here, yet one bad session stops the whole conversion: no index
// appears and the single file stays where it was.
TEST_F(WorkspaceSnapshotLoadTest, SingleFileWithoutEventsIsRefusedAndNothingIsWritten) {
  Json single = two_session_single_file();
  single["sessions"][1].erase("events");
  write_file(snapshot_path(), single.dump());
  EXPECT_EQ(load().error(), "invalid legacy workspace session events");
  EXPECT_FALSE(std::filesystem::exists(sibling("workspace-index.json")));
  EXPECT_TRUE(std::filesystem::exists(snapshot_path()));
}

// The answer names "a" as active and therefore carries its events, while the index keeps "gone" as
// it was stored.
TEST_F(WorkspaceSnapshotLoadTest, UnknownActiveSessionFallsBackToTheFirstInTheAnswerOnly) {
  Json single = two_session_single_file();
  single["activeSessionId"] = "gone";
  write_file(snapshot_path(), single.dump());
  auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["snapshot"]["activeSessionId"], "a");
  EXPECT_EQ((*loaded)["snapshot"]["sessions"][0]["events"], Json::parse(R"([{"n":1}])"));
  EXPECT_EQ(index()["activeSessionId"], "gone");
}

// A save that never looked at the single file must not cost its sessions: the load
// brings them into the index before the single file is moved aside.
TEST_F(WorkspaceSnapshotLoadTest, SessionsOnlyInTheSingleFileSurviveASaveThatIgnoredIt) {
  write_file(snapshot_path(), two_session_single_file().dump());
  // This save writes an index that knows only "c" and leaves the single file in place, so the load
  // finds both.
  ASSERT_TRUE(save_workspace_snapshot_locked(
      store_, snapshot_path(), Json::parse(R"({"account":null,"sessions":[{"id":"c","title":"C","events":[]}]})")));
  ASSERT_TRUE(load());
  std::vector<std::string> ids;
  const Json converted = index();
  for (const auto& entry : converted["sessions"]) ids.push_back(entry["id"]);
  // The index's own sessions come first, then the ones it lacked in the single file's order. That
  // makes "b" entry 2 below.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(Json::parse(read_file(body_of(2)))["events"], Json::parse(R"([{"n":2},{"n":3}])"));
  restart();
  ASSERT_TRUE(load());
  EXPECT_FALSE(std::filesystem::exists(backup()));

  // A backup whose sessions the index lacks is kept.
  write_file(backup(), two_session_single_file().dump());
  // The index again lists only "c", so the backup is the one place that still names "a" and "b".
  // No single file exists now, so this load has nothing to bring in.
  ASSERT_TRUE(save_workspace_snapshot_locked(
      store_, snapshot_path(), Json::parse(R"({"account":null,"sessions":[{"id":"c","title":"C","events":[]}]})")));
  restart();
  ASSERT_TRUE(load());
  EXPECT_TRUE(std::filesystem::exists(backup()));
}

TEST_F(WorkspaceSnapshotLoadTest, NewerUnreferencedBodiesAreAdopted) {
  ASSERT_TRUE(save_workspace_snapshot_locked(store_, snapshot_path(), Json::parse(R"({"account":null,"sessions":[
      {"id":"a","title":"A","modelId":"m","updatedAt":"2024-01-01","events":[1]},
      {"id":"b","title":"B","updatedAt":"2024-01-01","events":[1]}]})")));
  const auto own_a = body_of(0);
  const auto own_b = body_of(1);
  // Names the file after the SHA-256 of its exact bytes, as a body must be named to be considered
  // for adoption.
  const auto orphan = [&](const std::string& text) {
    const auto path = sibling("sessions") / (independent_sha256_hex(text) + ".json");
    write_file(path, text);
    return path;
  };
  // Sets the referenced bodies ten seconds back, so the files written next are newer by file time
  // however coarse the clock of the file system is.
  const auto old_time = std::filesystem::last_write_time(own_a) - std::chrono::seconds(10);
  std::filesystem::last_write_time(own_a, old_time);
  std::filesystem::last_write_time(own_b, old_time);
  // The body for "a" has a later updatedAt than the index entry and is adopted. The one for "b"
  // has more events and a newer file time but the same updatedAt, which is not enough.
  orphan(R"({"id":"a","title":"orphan","updatedAt":"2024-02-01","events":[1,2],"status":"s"})");
  orphan(R"({"id":"b","title":"B","updatedAt":"2024-01-01","events":[1,2]})");
  // This one has the latest updatedAt of all, but its name is not the hash of its content, so it
  // must be ignored.
  write_file(sibling("sessions") / (std::string(64, 'f') + ".json"),
             R"({"id":"b","title":"B","updatedAt":"2025-01-01","events":[9]})");

  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  const Json entries = index()["sessions"];
  // The entry is a merge: file and updatedAt come from the adopted body, and so does status, which
  // the entry lacked. Title "A" stays although the body says "orphan", and modelId stays although
  // the body has none.
  EXPECT_EQ(entries[0], (Json{{"file", independent_sha256_hex(R"({"id":"a","title":"orphan","updatedAt":"2024-02-01","events":[1,2],"status":"s"})") + ".json"},
                              {"id", "a"},
                              {"modelId", "m"},
                              {"status", "s"},
                              {"title", "A"},
                              {"updatedAt", "2024-02-01"}}));
  EXPECT_EQ(entries[1]["file"], own_b.filename().string());
}

}  // namespace
}  // namespace kiv::testing
