// The craft candidate file: the recording's argument rules, per-session duplicates, the
// lines it keeps, concurrent recordings, acknowledgement and refusal, and the count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/fs_fixture.hpp"
#include "tools/craft_store.hpp"
#include "tools_fixture.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The defaults form a valid candidate, so a test changes only the text it is about.
Json candidate(std::string doing = "trims keys", std::string did = "added a null", std::string expects = "tidy") {
  return Json{{"userDoing", std::move(doing)}, {"kivDid", std::move(did)}, {"userExpects", std::move(expects)}};
}

// The state and rule ids must reach the stored line unchanged, including a list that mixes a
// number and a string.
const Json kMainCraft = Json{{"agent", "main"}, {"aeState", {{"comp", "A"}}}, {"consultedRuleIds", {1, "r2"}}};

class CraftStore : public ::testing::Test {
 protected:
  // True means a line was added, false that the session already had the same texts; a refused
  // argument or an unusable file gives the error string.
  std::expected<bool, std::string> record(const Json& arguments, const std::string& session = "s1",
                                          const std::string& account = "acct") {
    return record_craft_candidate(tree.root(), account, CraftRecording{arguments, kMainCraft, "turn-1", session});
  }
  fs::path file(const std::string& account = "acct") const {
    return tree / "accounts" / account / "craft-candidates.jsonl";
  }
  testing::TempTree tree;
};

// Refused rows must leave no trace, so after ten attempts the file holds just the two accepted
// candidates, in the order they were recorded.
TEST_F(CraftStore, RecordingChecksItsArgumentsBeforeTouchingTheFile) {
  // This character takes two UTF-16 units, and the limit of 300 counts those. 150 of them make
  // exactly 300 and pass, 151 make 302 and fail. Counting bytes would refuse the first, and
  // counting code points would accept the second.
  const std::string astral = "\U0001F600";
  std::string astral_150;
  for (int i = 0; i < 150; ++i) astral_150 += astral;
  Json extra = candidate();
  extra["mode"] = 1;
  Json null_hint = candidate();
  // An explicit null is not the same as leaving the optional key out, and is refused.
  null_hint["topicHint"] = nullptr;
  Json hint_101 = candidate();
  hint_101["topicHint"] = std::string(101, 'h');
  const struct {
    Json arguments;
    std::optional<std::string> error;
  } cases[] = {
      {Json::object(), "Invalid userDoing"},
      {Json("text"), "Invalid Craft candidate"},
      {extra, "Invalid Craft candidate field"},
      {candidate(std::string(301, 'a')), "Invalid userDoing"},
      {candidate("x", "   "), "Invalid kivDid"},
      {candidate("x", "y", astral_150 + astral), "Invalid userExpects"},
      {null_hint, "Invalid topicHint"},
      {hint_101, "Invalid topicHint"},
      {candidate(std::string(300, 'a')), std::nullopt},
      {candidate(" a ", "y", astral_150), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto added = record(c.arguments);
    if (c.error) {
      EXPECT_EQ(added.error(), *c.error) << c.arguments;
    } else {
      EXPECT_TRUE(added.value()) << c.arguments;
    }
  }
  const auto stored = read_craft_candidates(file()).value();
  ASSERT_EQ(stored.size(), 2U);
  // Spaces around a text are stored as given; trimming matters only for refusing blank texts.
  EXPECT_EQ(stored[1]["userDoing"], " a ");
  const Json& one = stored[0];
  EXPECT_EQ(one["aeState"], kMainCraft["aeState"]);
  EXPECT_EQ(one["consultedRuleIds"], kMainCraft["consultedRuleIds"]);
  EXPECT_EQ(one["appVersion"], "0.10.0");
  EXPECT_EQ(one["sessionId"], "s1");
  EXPECT_EQ(one["turnId"], "turn-1");
  // Stays null until an acknowledgement sets it.
  EXPECT_TRUE(one["syncedAt"].is_null());
  EXPECT_EQ(one["id"].get<std::string>().size(), 36U);
  // In the 36-character text form of a UUID, index 14 holds the version digit, and 4 stands for a
  // random one.
  EXPECT_EQ(one["id"].get<std::string>()[14], '4');
  EXPECT_EQ(one["createdAt"].get<std::string>().size(), 24U);
}

// A duplicate needs the same session and the same three texts; topicHint plays no part. The count
// of 3 is the first candidate, its twin in s2 and the one with another userDoing.
TEST_F(CraftStore, DuplicatesAreCountedPerSessionOnTheThreeTexts) {
  EXPECT_TRUE(record(candidate()).value());
  Json other_hint = candidate();
  other_hint["topicHint"] = "another";
  EXPECT_FALSE(record(other_hint).value());
  EXPECT_TRUE(record(candidate(), "s2").value());
  EXPECT_TRUE(record(candidate("other")).value());
  // The spaces around the account id are trimmed, so this counts the same file.
  EXPECT_EQ(count_craft_candidates(tree.root(), " acct ").value(), 3U);
  // The turn differs from the one recorded before, yet the answer is still a duplicate. It is a
  // normal success whose text says that this session already recorded the same content.
  const auto answer = suggest_craft_answer(tree.root(), "acct", CraftRecording{candidate(), kMainCraft, "t", "s1"});
  EXPECT_EQ(answer.value(), (Json{{"data", {{"added", false}, {"text", "本会话已记录相同内容"}}},
                                  {"evidence", {{"verified", true}}},
                                  {"ok", true}}));
  EXPECT_FALSE(craft_agent_may_record(Json{{"agent", "Main"}}));
  EXPECT_FALSE(craft_agent_may_record(Json(nullptr)));
  EXPECT_TRUE(craft_agent_may_record(kMainCraft));
}

TEST_F(CraftStore, ForeignLinesAreKeptAndTheFileIsRewrittenWithLineFeeds) {
  fs::create_directories(file().parent_path());
  // Three values among blank lines, with mixed line endings and no line end after the last. Values
  // that are no candidates still count.
  std::ofstream(file(), std::ios::binary) << "{\"id\":\"x\",\"userDoing\":1}\r\n\r\n  \n42\r\n[1,2]";
  EXPECT_EQ(count_craft_candidates(tree.root(), "acct").value(), 3U);
  // Marking one line rewrites the whole file: blank lines go, each line ends in a line feed, and
  // the foreign 42 and [1,2] survive.
  ASSERT_TRUE(record_craft_sync_error(tree.root(), "acct", Json{{"id", "x"}}).has_value());
  EXPECT_EQ(testing::read_file(file()), "{\"id\":\"x\",\"syncError\":\"invalid_candidate\",\"userDoing\":1}\n42\n[1,2]\n");
  // A line that is not JSON makes recording fail before any rewrite, so the damaged text stays in
  // the file and is not dropped.
  std::ofstream(file(), std::ios::app | std::ios::binary) << "{oops\n";
  EXPECT_FALSE(record(candidate()).has_value());
  EXPECT_NE(testing::read_file(file()).find("{oops"), std::string::npos);
}

// An account without a file counts as zero rather than as an error. Paths that leave the accounts
// folder, or pass through a link, are refused before a file is opened.
TEST_F(CraftStore, PathsAreCheckedAndMissingFilesCountZero) {
  EXPECT_EQ(count_craft_candidates(tree.root(), "__local__").value(), 0U);
  EXPECT_EQ(craft_candidates_path(tree.root(), "../x").error(), "accountId contains an unsafe path segment.");
  tree.dir("elsewhere");
  tree.dir("accounts");
  tree.link("accounts/linked", tree / "elsewhere");
  EXPECT_EQ(craft_candidates_path(tree.root(), "linked").error().rfind("Refusing linked path: ", 0), 0U);
}

TEST_F(CraftStore, TheFileLimitIs64MiB) {
  fs::create_directories(file().parent_path());
  {
    // The inner scope closes the stream, so all bytes are on disk before counting. Two bytes for
    // the first line plus the spaces give exactly the limit, and the line of spaces is blank, so
    // the count is 1.
    std::ofstream out(file(), std::ios::binary);
    out << "1\n" << std::string(kMaxCraftCandidateFileBytes - 2, ' ');
  }
  EXPECT_EQ(count_craft_candidates(tree.root(), "acct").value(), 1U);
  // One more byte crosses the limit and the file is refused.
  std::ofstream(file(), std::ios::app | std::ios::binary) << ' ';
  EXPECT_EQ(count_craft_candidates(tree.root(), "acct").error(), "Craft candidates exceed 64 MiB");
}

// Each recording reads the file and adds to it. If two did so without excluding each other, one
// line could be lost and the count would fall below 16.
TEST_F(CraftStore, ConcurrentRecordingsLoseNothing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value because the loop moves on while the threads run. It also
    // makes the texts differ, so none is taken for a duplicate.
    threads.emplace_back([this, i] { EXPECT_TRUE(record(candidate("doing " + std::to_string(i))).value()); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count_craft_candidates(tree.root(), "acct").value(), 16U);
}

// An answer without a list of ids, or one that misses an id that was sent, changes nothing. The
// bytes are compared to show that not even an equivalent rewrite took place.
TEST_F(CraftStore, AcknowledgementsAreCheckedBeforeTheFileIsTouched) {
  ASSERT_TRUE(record(candidate("a")).value());
  ASSERT_TRUE(record(candidate("b")).value());
  const auto stored = read_craft_candidates(file()).value();
  const std::string before = testing::read_file(file());
  // Only the first candidate is sent, and its upload form leaves out syncedAt, which is local
  // bookkeeping.
  const std::vector<Json> sent{candidate_for_upload(stored[0])};
  EXPECT_FALSE(sent[0].contains("syncedAt"));
  EXPECT_EQ(mark_craft_candidates_synced(tree.root(), "acct", sent, Json::object()).error(),
            "Invalid Craft acknowledgement");
  EXPECT_EQ(mark_craft_candidates_synced(tree.root(), "acct", sent, Json{{"acceptedIds", "x"}}).error(),
            "Invalid Craft acknowledgement");
  EXPECT_EQ(mark_craft_candidates_synced(tree.root(), "acct", sent, Json{{"acceptedIds", {"other"}}}).error(),
            "Incomplete Craft acknowledgement");
  EXPECT_EQ(testing::read_file(file()), before);
  // An accepted id that was never sent is ignored as long as each sent id is present. The second
  // candidate was not sent and stays unsynced.
  ASSERT_TRUE(
      mark_craft_candidates_synced(tree.root(), "acct", sent, Json{{"acceptedIds", {stored[0]["id"], "other"}}}));
  const auto after = read_craft_candidates(file()).value();
  EXPECT_TRUE(after[0]["syncedAt"].is_string());
  EXPECT_TRUE(after[1]["syncedAt"].is_null());
}

// Of these statuses only 400 and 422 count as a refusal of the candidate itself. The status must
// be a number: the string "422", null and text that is not JSON all give false.
TEST(CraftStatusField, OnlyLastingClientRefusals) {
  const struct {
    std::string text;
    bool refused;
  } cases[] = {
      {R"({"status":422})", true},   {R"({"status":400})", true},  {R"({"status":401})", false},
      {R"({"status":403})", false},  {R"({"status":404})", false}, {R"({"status":408})", false},
      {R"({"status":429})", false},  {R"({"status":500})", false}, {R"({"status":null})", false},
      {R"({"status":"422"})", false}, {"not json", false},         {R"({"code":"x"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(candidate_status_field(c.text), c.refused) << c.text;
}

}  // namespace
}  // namespace kiv
