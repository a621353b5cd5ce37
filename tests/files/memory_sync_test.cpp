/*
 * Tests the exchange between an account's files and a sync client: a snapshot hands out files,
 * bookkeeping state and deletions, and a commit writes back a new state with at most one file
 * change or acknowledgement in these requests. A commit carries the state and content the caller
 * last saw, and it is refused if they no longer match. The main scenario follows one account
 * through such steps in order, each relying on what the one before left on disk. The other tests
 * check that malformed requests leave the tree untouched and that unreadable data is reported as
 * an error.
 */
#include "files/memory_sync.hpp"

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "files/account_memory.hpp"
#include "files/layout.hpp"
#include "files_fixture.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

// The constructor builds the layout for "acct" first, so each test starts with the default
// profile, Dock and bookkeeping files. An empty skills folder is enough for that.
class MemorySyncTest : public FilesTest {
 protected:
  MemorySyncTest() {
    fs::create_directories(home_.root() / "KivSkills");
    const auto layout = ensure_kiv_files_layout(state_, {home_.root() / "KivSkills", "0.10.0"}, "acct");
    if (!layout) throw std::runtime_error(layout.error());
  }
  std::expected<Json, std::string> snapshot() { return memory_sync_snapshot(state_, "acct", recorder()); }
  std::expected<Json, std::string> commit(const Json& request) {
    return memory_sync_commit(state_, "acct", request, recorder());
  }
  fs::path memory() const { return account_dir("acct") / "memory"; }
};

// Wraps items in the envelope that a commit accepts, with the integer format 2.
Json state_with(Json items) { return Json{{"format", 2}, {"items", std::move(items)}}; }

TEST_F(MemorySyncTest, ScenarioFromAFreshAccountThroughCommitsDeletionsAndAcknowledgements) {
  // A fresh account: the default profile and Dock, empty bookkeeping.
  auto fresh = snapshot();
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  // The profile file on disk holds "{}\n", but the snapshot gives it in a normal form with an
  // empty text. The Dock is passed on as it stands, line end included.
  EXPECT_EQ(*fresh, (Json{{"files", {{"profile", "{\"text\":\"\"}"}, {"dock", "{}\n"}}},
                          {"state", Json::object()},
                          {"deletions", Json::object()}}));

  // A commit of the state alone; the same commit again is stale.
  const Json first_state = state_with({{"k-dock", {{"name", "dock"}, {"version", 1}, {"base", "{}\n"}}}});
  ASSERT_TRUE(commit({{"expectedState", Json::object()}, {"state", first_state}}));
  // Stored compactly with sorted keys, so the order in which the request listed the members does
  // not matter.
  EXPECT_EQ(read_bytes(account_dir("acct") / "sync-state.json"),
            "{\"format\":2,\"items\":{\"k-dock\":{\"base\":\"{}\\n\",\"name\":\"dock\",\"version\":1}}}");
  // The first commit replaced the empty state, so an expectation of an empty object no longer
  // holds. A client that repeats a request has to take a new snapshot first.
  EXPECT_EQ(commit({{"expectedState", Json::object()}, {"state", first_state}}).error(),
            "Memory sync state changed; retry");

  // A new memory file arrives from the backend; a stale expectation of it is refused.
  EXPECT_EQ(commit({{"expectedState", first_state},
                    {"state", first_state},
                    {"name", "memory/new.md"},
                    {"expectedContent", "x"},
                    {"content", "y"}})
                .error(),
            "Memory changed during sync; retry");
  // Leaving out expectedContent means that the file is expected to be absent, which is true for a
  // new file.
  ASSERT_TRUE(
      commit({{"expectedState", first_state}, {"state", first_state}, {"name", "memory/new.md"}, {"content", "x"}}));
  EXPECT_EQ(read_bytes(memory() / "new.md"), "x");
  EXPECT_EQ(snapshot()->at("files").at("memory/new.md"), "x");

  // A profile is stored byte for byte as sent.
  const std::string profile = "{ \"text\" : \"hi\" }";
  // The expected content is the form that the snapshot showed, not the "{}\n" actually in the
  // file. The new text keeps its odd spacing on disk, while the next snapshot gives it in normal
  // form.
  ASSERT_TRUE(commit({{"expectedState", first_state},
                      {"state", first_state},
                      {"name", "profile"},
                      {"expectedContent", "{\"text\":\"\"}"},
                      {"content", profile}}));
  EXPECT_EQ(read_bytes(account_dir("acct") / "profile.json"), profile);
  EXPECT_EQ(snapshot()->at("files").at("profile"), "{\"text\":\"hi\"}");

  // The page deletes a file; the backend's delete removes the file's conflict folder.
  write_bytes(memory() / "old.md", "old");
  ASSERT_TRUE(delete_account_memory_file(root(), "acct", "old.md", "old"));
  // Deletions are keyed by the path below the memory folder, without the "memory/" prefix that
  // sync names carry. The value is the time that an acknowledgement must match.
  const auto recorded = snapshot()->at("deletions").at("old.md").get<std::uint64_t>();
  // The folder name is the digest of the full sync name, prefix included.
  const fs::path conflicts = memory() / "conflicts" / sha256_hex("memory/new.md");
  write_bytes(conflicts / "copy.md", "theirs");
  // An expected content without a new content asks for a deletion.
  ASSERT_TRUE(commit(
      {{"expectedState", first_state}, {"state", first_state}, {"name", "memory/new.md"}, {"expectedContent", "x"}}));
  EXPECT_FALSE(fs::exists(memory() / "new.md"));
  EXPECT_FALSE(fs::exists(conflicts));
  EXPECT_FALSE(snapshot()->at("files").contains("memory/new.md"));

  // An acknowledgement of an older deletion time keeps the record; the equal time removes it.
  ASSERT_TRUE(commit(
      {{"expectedState", first_state}, {"state", first_state}, {"ackName", "old.md"}, {"ackTimestamp", recorded - 1}}));
  EXPECT_TRUE(snapshot()->at("deletions").contains("old.md"));
  ASSERT_TRUE(commit(
      {{"expectedState", first_state}, {"state", first_state}, {"ackName", "old.md"}, {"ackTimestamp", recorded}}));
  EXPECT_EQ(read_bytes(account_dir("acct") / "memory-deletions.json"), "{}");
  // The recorder was passed to each snapshot and commit above, including those that changed memory
  // files, and none of them announced a change.
  EXPECT_TRUE(events_.empty());
}

TEST_F(MemorySyncTest, MalformedStatesAndNamesChangeNothing) {
  // A valid item: version 0 and a null base are allowed, though "base" may not be missing. The
  // cases that use it therefore fail for another reason.
  const Json item{{"name", "dock"}, {"version", 0}, {"base", nullptr}};
  // The first cases omit expectedState and still report a fault in the state, so the state's form
  // is checked before it is compared. Version -1, an unknown member and format 2.0 are refused. In
  // the last three cases the expectations match what is stored, which leaves the new content as
  // the only cause.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"expectedState", Json::object()}}, "Invalid sync state"},
      {Json{{"state", Json::object()}}, "Invalid sync state"},
      {Json{{"state", {{"format", 1}, {"items", Json::object()}}}}, "Invalid sync state"},
      {Json{{"state", {{"format", 2.0}, {"items", Json::object()}}}}, "Invalid sync state"},
      {Json{{"state", {{"format", 2}, {"items", Json::object()}, {"extra", 1}}}}, "Invalid sync state"},
      {Json{{"state", state_with({{"a", {{"name", "dock"}, {"version", 0}, {"base", nullptr}, {"x", 1}}}})}},
       "Invalid sync item"},
      {Json{{"state", state_with({{"a", {{"name", "dock"}, {"version", -1}, {"base", nullptr}}}})}},
       "Invalid sync item"},
      {Json{{"state", state_with({{"a", {{"name", "dock"}, {"version", 1}}}})}}, "Invalid sync item"},
      {Json{{"state", state_with({{"a", {{"version", 1}, {"base", nullptr}}}})}}, "Invalid sync item"},
      {Json{{"state", state_with({{"a", {{"name", "memory/conflicts/x/a.md"}, {"version", 1}, {"base", nullptr}}}})}},
       "Conflict copies do not sync"},
      {Json{{"state", state_with({{"a", {{"name", "notes.md"}, {"version", 1}, {"base", nullptr}}}})}},
       "Invalid sync name"},
      {Json{{"state", state_with({{"a", {{"name", "memory/"}, {"version", 1}, {"base", nullptr}}}})}},
       "Expected a relative Markdown memory path"},
      {Json{{"state", state_with({{"a", item}})}, {"expectedState", {{"format", 2}}}},
       "Memory sync state changed; retry"},
      {Json{{"state", state_with({{"a", item}})},
            {"expectedState", Json::object()},
            {"name", "dock"},
            {"expectedContent", "{}\n"},
            {"content", "{not json"}},
       "Invalid synced Dock"},
      {Json{{"state", state_with({{"a", item}})},
            {"expectedState", Json::object()},
            {"name", "profile"},
            {"expectedContent", "{\"text\":\"\"}"},
            {"content", "not json"}},
       "Invalid synced profile"},
      {Json{{"state", state_with({{"a", item}})},
            {"expectedState", Json::object()},
            {"name", "profile"},
            {"expectedContent", "{\"text\":\"\"}"},
            {"content", "{\"text\":\"a\",\"b\":1}"}},
       "Invalid user profile"},
  };
  const auto before = tree_times(root());
  for (const auto& [request, error] : cases) {
    const auto result = commit(request);
    ASSERT_FALSE(result.has_value()) << request.dump();
    EXPECT_EQ(result.error(), error) << request.dump();
  }
  // Unchanged times show that a request refused for its content has not already stored its new
  // state.
  EXPECT_EQ(tree_times(root()), before);

  // A Dock text of any JSON passes the commit's own check.
  ASSERT_TRUE(commit({{"state", state_with(Json::object())},
                      {"expectedState", Json::object()},
                      {"name", "dock"},
                      {"expectedContent", "{}\n"},
                      {"content", "[]"}}));
}

TEST_F(MemorySyncTest, BrokenBookkeepingAndUnreadableObjectsAreErrorsNotAbsence) {
  write_bytes(account_dir("acct") / "memory-deletions.json", "{broken");
  EXPECT_EQ(snapshot().error(), "Invalid memory sync metadata");
  fs::remove(account_dir("acct") / "memory-deletions.json");

  // One byte over 64 MiB is refused from its size alone (a sparse file keeps the test cheap).
  fs::resize_file(account_dir("acct") / "sync-state.json", 67'108'865);
  EXPECT_EQ(read_memory_sync_metadata(root(), "acct", "sync-state.json").error(), "Invalid memory sync metadata");
  fs::remove(account_dir("acct") / "sync-state.json");

  // A name whose metadata cannot be read is reported, so a commit never treats it as absent.
  const std::string long_name = "memory/" + std::string(300, 'n') + ".md";
  // The last path component is 303 bytes long, above the 255 that common Linux file systems allow,
  // so the lookup fails with an error other than "not found".
  const auto item = memory_sync_item(root(), "acct", long_name);
  ASSERT_FALSE(item.has_value());
  EXPECT_EQ(item.error(), "File name too long (os error 36)");
}

}  // namespace
}  // namespace kiv::testing
