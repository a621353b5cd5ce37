/*
 * Checks the read that gathers an old file workspace for import, from either an index with body
 * files or one snapshot file. The index is preferred when both exist, and a newer body file that
 * the index doesn't name can stand in for a session's own. Tests lay out the files, partly through
 * the normal save, then compare the merged result.
 */
#include <gtest/gtest.h>

#include "store/legacy_workspace_files.hpp"
#include "store/legacy_workspace_reader.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

class LegacyWorkspaceReaderTest : public StoreTest {
 protected:
  // There are three outcomes: an error, success with an empty optional when no workspace exists,
  // and success with the workspace.
  std::expected<std::optional<Json>, std::string> read() { return read_legacy_workspace_for_import(store_, snapshot_path()); }
  // Names the file by the digest of its text and sets its time, so a copy made here can fail as a
  // candidate only by its date or its age.
  std::filesystem::path copy(const Json& body, std::filesystem::file_time_type modified) {
    const std::string text = body.dump();
    const auto path = sibling("sessions") / (independent_sha256_hex(text) + ".json");
    write_file(path, text);
    std::filesystem::last_write_time(path, modified);
    return path;
  }
};

TEST_F(LegacyWorkspaceReaderTest, IndexWinsOverTheSingleFileAndNothingIsWritten) {
  std::filesystem::create_directories(workspace());
  auto none = read();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  const Json single = Json::parse(R"({"sessions":[{"id":"s","title":"","events":[1]}]})");
  write_file(snapshot_path(), single.dump());
  auto read_single = read();
  ASSERT_TRUE(read_single && *read_single);
  EXPECT_EQ(**read_single, single);

  // The save leaves the single file in place, so both forms now exist and the "i" session must win
  // over "s".
  ASSERT_TRUE(save_workspace_snapshot_locked(store_, snapshot_path(),
                                             Json::parse(R"({"k":1,"sessions":[{"id":"i","title":"","events":[2]}]})")));
  const auto index_bytes = read_file(sibling("workspace-index.json"));
  auto read_index = read();
  ASSERT_TRUE(read_index && *read_index);
  EXPECT_EQ(**read_index, Json::parse(R"({"formatVersion":2,"k":1,"sessions":[{"events":[2],"id":"i","title":""}]})"));
  EXPECT_EQ(read_file(sibling("workspace-index.json")), index_bytes);
  EXPECT_TRUE(std::filesystem::exists(snapshot_path()));
}

TEST_F(LegacyWorkspaceReaderTest, NewerUnreferencedCopyReplacesTheSessionUnderItsEntry) {
  ASSERT_TRUE(save_workspace_snapshot_locked(store_, snapshot_path(), Json::parse(R"({"sessions":[
      {"id":"a","title":"entry title","modelId":"m","updatedAt":"2024-01-01","status":"old","events":[1]}]})")));
  const auto own = sibling("sessions") / Json::parse(read_file(sibling("workspace-index.json")))["sessions"][0]["file"].get<std::string>();
  // The time of the indexed body is the base from which the copies are made newer or older.
  const auto own_time = std::filesystem::last_write_time(own);
  using std::chrono::seconds;
  const Json newer = Json::parse(
      R"({"id":"a","title":"copy title","modelUnavailable":true,"updatedAt":"2024-03-01","status":"new","events":[1,2]})");
  // Copies that must not be used: same date, older file, wrong name.
  copy(Json::parse(R"({"id":"a","title":"x","updatedAt":"2024-01-01","events":[7]})"), own_time + seconds(50));
  copy(Json::parse(R"({"id":"a","title":"x","updatedAt":"2025-01-01","events":[8]})"), own_time - seconds(50));
  // Sixty-four b's look like a digest but don't match the content, so even the latest date doesn't
  // help this file.
  write_file(sibling("sessions") / (std::string(64, 'b') + ".json"),
             R"({"id":"a","title":"x","updatedAt":"2026-01-01","events":[9]})");
  // This copy is usable too, but it loses to the one dated 2024-03-01.
  copy(Json::parse(R"({"id":"a","title":"x","updatedAt":"2024-02-01","events":[6]})"), own_time + seconds(10));
  copy(newer, own_time + seconds(20));

  auto workspace = read();
  ASSERT_TRUE(workspace && *workspace) << (workspace ? "" : workspace.error());
  // Events, status and date come from the copy, while the title and modelId stay those of the
  // index entry. The copy's modelUnavailable is dropped.
  EXPECT_EQ((**workspace)["sessions"][0],
            Json::parse(R"({"events":[1,2],"id":"a","modelId":"m","status":"new","title":"entry title",
                            "updatedAt":"2024-03-01"})"));
}

TEST_F(LegacyWorkspaceReaderTest, SingleFileSessionsNeedEvents) {
  // An empty events array is valid; "b" has none at all, and that one session makes the whole read
  // fail.
  write_file(snapshot_path(), R"({"sessions":[{"id":"a","title":"","events":[]},{"id":"b","title":""}]})");
  EXPECT_EQ(read().error(), "invalid legacy workspace session events");
}

}  // namespace
}  // namespace kiv::testing
