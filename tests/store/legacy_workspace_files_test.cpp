/*
 * Checks the file form of a workspace: an index listing the sessions, and one body file per
 * session named by the SHA-256 of its bytes. A save writes the bodies and the index, then drops
 * bodies that the replaced index named and the new one doesn't, provided both belong to the same
 * account. Sessions whose history isn't loaded depend on the stored index to find their body, so
 * most tests save once to set up state and then save again. Loads may adopt a newer body left in
 * the folder and rewrite the index to name it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "store/legacy_workspace_files.hpp"
#include "store/workspace_snapshot_load.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

class LegacyWorkspaceFilesTest : public StoreTest {
 protected:
  // The path passed is that of the single snapshot file; the index and the "sessions" folder are
  // written beside it.
  std::expected<Json, std::string> save(const Json& snapshot) {
    return save_workspace_snapshot_locked(store_, snapshot_path(), snapshot);
  }
  Json index() { return Json::parse(read_file(sibling("workspace-index.json"))); }
  std::filesystem::path body(const std::string& name) { return sibling("sessions") / name; }
  // Directory iteration has no fixed order, so the names are sorted to make them comparable.
  std::vector<std::string> body_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sibling("sessions"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Keys in extra replace the base keys of the same name, since update overwrites.
  static Json session(std::string_view id, Json events, Json extra = Json::object()) {
    Json s = {{"id", std::string(id)}, {"title", "T " + std::string(id)}, {"events", std::move(events)}};
    s.update(extra);
    return s;
  }
};

TEST_F(LegacyWorkspaceFilesTest, FirstSaveWritesByteExactBodiesNamedByTheirDigestThenTheIndex) {
  // Session "a" carries its queued messages, which stay in the body and become a count of 2 in the
  // index. Session "b" gives just a count of 3, which goes to the index and not to the body. The
  // flags historyLoaded and modelSelectionChanged are stored in neither.
  const Json snapshot = {
      {"account", nullptr},
      {"activeSessionId", "b"},
      {"theme", "dark"},
      {"sessions",
       {session("a", {{{"type", "m"}, {"text", "héllo \"q\""}}},
                {{"historyLoaded", true}, {"queuedMessages", {1, 2}}, {"modelSelectionChanged", true}}),
        session("b", Json::array(), {{"queuedMessageCount", 3}, {"status", "idle"}})}}};
  auto saved = save(snapshot);
  ASSERT_TRUE(saved) << saved.error();

  // Keys are sorted and there is no white space. Since the file name is the digest of these bytes,
  // any change in formatting would rename every body.
  const std::string body_a =
      R"({"events":[{"text":"héllo \"q\"","type":"m"}],"id":"a","queuedMessages":[1,2],"title":"T a"})";
  const std::string body_b = R"({"events":[],"id":"b","status":"idle","title":"T b"})";
  const std::string name_a = independent_sha256_hex(body_a) + ".json";
  const std::string name_b = independent_sha256_hex(body_b) + ".json";
  EXPECT_EQ(read_file(body(name_a)), body_a);
  EXPECT_EQ(read_file(body(name_b)), body_b);
  const std::string index_text =
      R"({"account":null,"activeSessionId":"b","formatVersion":2,"sessions":[{"file":")" + name_a +
      R"(","id":"a","queuedMessageCount":2,"title":"T a"},{"file":")" + name_b +
      R"(","id":"b","queuedMessageCount":3,"status":"idle","title":"T b"}],"theme":"dark"})";
  EXPECT_EQ(read_file(sibling("workspace-index.json")), index_text);
  // The byte count is the sum of both bodies and the index, so it shows exactly what this save
  // wrote.
  EXPECT_EQ(*saved, (Json{{"bytesWritten", body_a.size() + body_b.size() + index_text.size()},
                          {"ok", true},
                          {"path", sibling("workspace-index.json").string()}}));

  // Saving the same snapshot again finds the bodies and the index already in place and writes
  // nothing, yet still reports success and the path.
  auto again = save(snapshot);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["bytesWritten"], 0);
  EXPECT_EQ((*again)["path"], sibling("workspace-index.json").string());
}

TEST_F(LegacyWorkspaceFilesTest, UnloadedSessionsKeepTheirStoredBodyOrAreRefused) {
  ASSERT_TRUE(save({{"account", nullptr}, {"sessions", {session("a", {1}), session("b", {2})}}}));
  const auto stored_a = index()["sessions"][0]["file"];

  // An unloaded session arrives without events. Writing it as it stands would lose its history, so
  // the save has to carry over the file named in the stored index.
  const Json unloaded_a = {{"id", "a"}, {"title", "T a"}, {"historyLoaded", false}};
  ASSERT_TRUE(save({{"account", nullptr}, {"sessions", {unloaded_a, session("b", {2, 3})}}}));
  EXPECT_EQ(index()["sessions"][0]["file"], stored_a);
  // Two files remain, not three: the body of "b" with events [2] went when [2,3] replaced it.
  EXPECT_EQ(body_names().size(), 2u);

  // An unloaded session that the index doesn't know has no body to keep, so it is left out while
  // "a" is saved. When it is the sole session, leaving it out would empty the workspace, and the
  // save is refused with the index unchanged.
  const Json unknown = {{"id", "zz"}, {"title", "?"}, {"historyLoaded", false}};
  ASSERT_TRUE(save({{"account", nullptr}, {"sessions", {unloaded_a, unknown}}}));
  EXPECT_EQ(index()["sessions"].size(), 1u);
  const auto before = read_file(sibling("workspace-index.json"));
  EXPECT_EQ(save({{"account", nullptr}, {"sessions", {unknown}}}).error(), "workspace must contain a session");
  EXPECT_EQ(read_file(sibling("workspace-index.json")), before);

  // The stored index belongs to the signed-out account, so its body for "a" can't serve a save
  // made for "u".
  EXPECT_EQ(save({{"account", signed_in("u")}, {"sessions", {unloaded_a}}}).error(),
            "cannot save an unloaded session without its stored body");
  // Two failures are told apart: here the index still names the body but the file is gone, while
  // below there is no index to look in at all.
  std::filesystem::remove(body(stored_a.get<std::string>()));
  EXPECT_EQ(save({{"account", nullptr}, {"sessions", {unloaded_a}}}).error(), "stored workspace session is missing");
  std::filesystem::remove(sibling("workspace-index.json"));
  EXPECT_EQ(save({{"account", nullptr}, {"sessions", {unloaded_a}}}).error(),
            "cannot save an unloaded session without its stored body");
}

TEST_F(LegacyWorkspaceFilesTest, ASaveRemovesOnlyBodiesItsOwnReplacedIndexNamed) {
  ASSERT_TRUE(save({{"account", nullptr}, {"sessions", {session("a", {1})}}}));
  const auto old_name = index()["sessions"][0]["file"].get<std::string>();
  write_file(body("notes.txt"), "keep");
  // The stray has the form of a digest name, so only the fact that no index named it can protect
  // it from removal.
  const std::string stray = std::string(64, 'a') + ".json";
  write_file(body(stray), "of unknown origin");
  ASSERT_TRUE(save({{"account", nullptr}, {"sessions", {session("a", {1, 2})}}}));
  const auto new_name = index()["sessions"][0]["file"].get<std::string>();
  EXPECT_NE(old_name, new_name);
  EXPECT_EQ(new_name, independent_sha256_hex(read_file(body(new_name))) + ".json");
  // The names are compared in sorted order, so this relies on the new body's digest sorting after
  // sixty-four a's. Changing the saved session here may change that order.
  EXPECT_EQ(body_names(), (std::vector<std::string>{stray, new_name, "notes.txt"}));

  // A stored "file" that leads out of "sessions" never names a file to remove.
  const std::string outside = std::string(61, 'b') + ".json";
  // "../" plus 61 letters is 64 characters, the length of a digest, so a check of the length alone
  // would let this name pass.
  write_file(sibling(outside), "beside the index");
  Json tampered = index();
  tampered["sessions"].push_back({{"id", "x"}, {"title", ""}, {"file", "../" + outside}});
  write_file(sibling("workspace-index.json"), tampered.dump());
  // The new index has no entry "x", which makes the file named by that entry a candidate for
  // removal.
  ASSERT_TRUE(save({{"account", nullptr}, {"sessions", {session("a", {1, 2})}}}));
  EXPECT_EQ(read_file(sibling(outside)), "beside the index");
}

// Two accounts take turns on one workspace folder. Whatever the other account's saves
// and loads do, the bodies an account's index once named stay byte for byte: that
// workspace may never have been imported into the store. Within one account, a body
// the next save no longer names goes, including one that a load adopted.
TEST_F(LegacyWorkspaceFilesTest, BodiesOfAnotherAccountSurviveItsSavesAndLoads) {
  const auto load = [&] { return load_workspace_snapshot_files(store_, snapshot_path()); };
  // Takes the names and bytes from the index as it is now, so it has to be called before another
  // account's save replaces that index.
  const auto files_of = [&] {
    std::map<std::string, std::string> files;
    // index() returns a temporary, so its sessions are copied to a named value instead of looping
    // over a reference into it.
    const Json entries = index()["sessions"];
    for (const Json& entry : entries) {
      const auto name = entry["file"].get<std::string>();
      files[name] = read_file(body(name));
    }
    return files;
  };
  // Returns an assertion result, so a failed check names the file that is gone or changed. The
  // same helper serves the opposite check through EXPECT_FALSE.
  const auto still_there = [&](const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) {
      if (!std::filesystem::exists(body(name)) || read_file(body(name)) != bytes) {
        return ::testing::AssertionFailure() << name << " is gone or changed";
      }
    }
    return ::testing::AssertionSuccess();
  };
  const Json alice = signed_in("alice");
  const Json bob = signed_in("bob");

  ASSERT_TRUE(save({{"account", alice}, {"sessions", {session("a1", {1}), session("a2", {2})}}}));
  const auto alice_files = files_of();

  ASSERT_TRUE(save({{"account", bob}, {"sessions", {session("b1", {1}, {{"updatedAt", "2024-01-01"}})}}}));
  const auto bob_first = files_of();
  // The index replaced here is bob's own, so his first body goes. The save before it replaced
  // alice's index and had to leave her bodies alone.
  ASSERT_TRUE(save({{"account", bob}, {"sessions", {session("b1", {1, 2}, {{"updatedAt", "2024-01-02"}})}}}));
  EXPECT_TRUE(still_there(alice_files)) << "a second save of the other account";
  EXPECT_FALSE(still_there(bob_first)) << "the replaced body of the saving account goes";

  // A body an interrupted save of bob's left behind, newer than the indexed one, is adopted.
  const std::string newer = R"({"events":[1,2,3],"id":"b1","title":"T b1","updatedAt":"2024-01-03"})";
  const std::string newer_name = independent_sha256_hex(newer) + ".json";
  const auto indexed = body(index()["sessions"][0]["file"].get<std::string>());
  // The stored body is set back ten seconds so that the file written next is newer by file time as
  // well as by its updatedAt date.
  std::filesystem::last_write_time(indexed, std::filesystem::last_write_time(indexed) - std::chrono::seconds(10));
  write_file(body(newer_name), newer);
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)["snapshot"]["sessions"][0]["events"], Json({1, 2, 3}));
  // The load has rewritten the index, so later saves see the adopted body as one that bob's index
  // named.
  EXPECT_EQ(index()["sessions"][0]["file"], newer_name);
  EXPECT_TRUE(still_there(alice_files)) << "a load of the other account";

  const Json unloaded_b1 = {{"id", "b1"}, {"title", "T b1"}, {"historyLoaded", false}};
  // Here b1 is unloaded, so the adopted body is its only history and stays. The next save brings
  // b1 with events of its own, and the adopted body goes.
  ASSERT_TRUE(save({{"account", bob}, {"sessions", {unloaded_b1, session("b2", {5})}}}));
  EXPECT_TRUE(std::filesystem::exists(body(newer_name)));
  ASSERT_TRUE(save({{"account", bob}, {"sessions", {session("b1", {4}), session("b2", {5})}}}));
  EXPECT_FALSE(std::filesystem::exists(body(newer_name))) << "an adopted body is the account's own";
  const auto bob_files = files_of();
  EXPECT_TRUE(still_there(alice_files));

  // Alice comes back: her saves keep bob's bodies, and her earlier ones too.
  ASSERT_TRUE(save({{"account", alice}, {"sessions", {session("a3", {1})}}}));
  // This save replaces an index of alice's own, but that index names just a3. Her bodies for a1
  // and a2 were named by an earlier one and stay.
  ASSERT_TRUE(save({{"account", alice}, {"sessions", {session("a3", {1, 2})}}}));
  ASSERT_TRUE(load());
  EXPECT_TRUE(still_there(bob_files));
  EXPECT_TRUE(still_there(alice_files));
}

TEST_F(LegacyWorkspaceFilesTest, ModelSelectionAndQueueCountsFollowTheirRules) {
  ASSERT_TRUE(save({{"account", nullptr},
                    {"sessions", {session("a", {1}, {{"modelId", "m-stored"}}), session("b", {1})}}}));
  // With modelSelectionChanged false, the model fields come from the stored entry and not from the
  // snapshot: "m-stored" wins over "m-new", and modelUnavailable is dropped because the stored
  // entry has none.
  const Json kept_selection =
      session("a", {1}, {{"modelId", "m-new"}, {"modelUnavailable", true}, {"modelSelectionChanged", false}});
  // A negative count is left out of the index, not written as zero.
  const Json bad_count = session("b", {1}, {{"queuedMessageCount", -1}});
  ASSERT_TRUE(save({{"account", nullptr}, {"sessions", {kept_selection, bad_count}}}));
  const Json entry_a = index()["sessions"][0];
  EXPECT_EQ(entry_a["modelId"], "m-stored");
  EXPECT_FALSE(entry_a.contains("modelUnavailable"));
  const Json body_a = Json::parse(read_file(body(entry_a["file"])));
  EXPECT_EQ(body_a["modelId"], "m-stored");
  EXPECT_FALSE(body_a.contains("modelUnavailable"));
  EXPECT_FALSE(body_a.contains("modelSelectionChanged"));
  EXPECT_FALSE(index()["sessions"][1].contains("queuedMessageCount"));
}

TEST_F(LegacyWorkspaceFilesTest, IndexAndSessionListRefusals) {
  struct Case {
    std::string_view name;
    std::string index;
    std::string error;
  };
  // Each text is refused with the same message by the reader and by a save over it. The version
  // must be an integer: 2.0 is refused although it equals 2.
  const Case cases[] = {
      {"float version", R"({"formatVersion":2.0,"sessions":[{"id":"a","title":""}]})",
       "unsupported workspace index version"},
      {"text version", R"({"formatVersion":"2","sessions":[{"id":"a","title":""}]})",
       "unsupported workspace index version"},
      {"no version", R"({"sessions":[{"id":"a","title":""}]})", "unsupported workspace index version"},
      {"no sessions", R"({"formatVersion":2})", "workspace sessions must be an array"},
      {"empty sessions", R"({"formatVersion":2,"sessions":[]})", "workspace must contain a session"},
      {"empty id", R"({"formatVersion":2,"sessions":[{"id":"","title":""}]})", "invalid workspace session id"},
      {"duplicate id", R"({"formatVersion":2,"sessions":[{"id":"a","title":""},{"id":"a","title":""}]})",
       "invalid or duplicate workspace session"},
      {"null title", R"({"formatVersion":2,"sessions":[{"id":"a","title":null}]})",
       "invalid or duplicate workspace session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(sibling("workspace-index.json"), c.index);
    EXPECT_EQ(read_workspace_index(snapshot_path()).error(), c.error);
    // A save over an invalid stored index writes nothing.
    EXPECT_EQ(save({{"sessions", {session("n", {1})}}}).error(), c.error);
    // No folder exists, so the stored index was checked before any body was written.
    EXPECT_FALSE(std::filesystem::exists(sibling("sessions")));
  }
  write_file(sibling("workspace-index.json"), R"({"formatVersion":2,"extra":[1],"sessions":[{"id":"a","title":""}]})");
  EXPECT_TRUE(read_workspace_index(snapshot_path()));
  write_file(sibling("workspace-index.json"), "{");
  // Only the start of the message is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(read_workspace_index(snapshot_path()).error().starts_with(
      "invalid workspace JSON " + sibling("workspace-index.json").string() + ": "));
}

TEST_F(LegacyWorkspaceFilesTest, ReadingOneSessionMergesItsEntry) {
  const std::string name = independent_sha256_hex("x") + ".json";
  // The name is the digest of "x", not of the body written below, and in upper case. Reading one
  // session by id accepts both.
  std::string upper = name.substr(0, 64);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  write_file(body(upper + ".json"),
             R"({"id":"a","events":[1],"status":"body-status","modelUnavailable":true,"title":"old"})");
  // Entry "b" points out of the folder with a name of the usual length: "../" takes the place of
  // the first three digest characters.
  write_file(sibling("workspace-index.json"),
             R"({"formatVersion":2,"sessions":[{"id":"a","title":"new","status":"entry-status","modelId":"m","file":")" +
                 upper + R"(.json"},{"id":"b","title":"","file":"../)" + name.substr(3) + R"("}]})");
  auto read = read_workspace_session(store_, snapshot_path(), "a", nullptr);
  ASSERT_TRUE(read) << read.error();
  // The title and modelId come from the entry and the status from the body. The body's
  // modelUnavailable is dropped, as the entry doesn't have it.
  EXPECT_EQ(*read, Json::parse(R"({"events":[1],"id":"a","modelId":"m","status":"body-status","title":"new"})"));
  EXPECT_EQ(read_workspace_session(store_, snapshot_path(), "a", signed_in("u")).error(), "workspace account changed");
  EXPECT_EQ(read_workspace_session(store_, snapshot_path(), "b", nullptr).error(), "invalid workspace session file");
  EXPECT_EQ(read_workspace_session(store_, snapshot_path(), "c", nullptr).error(), "workspace session not found");
}

}  // namespace
}  // namespace kiv::testing
