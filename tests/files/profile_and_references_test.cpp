/*
 * Checks two small per-account JSON stores, a text profile and a list of recent references, by
 * their return values, exact error texts and the bytes left on disk. Profiles are first normalised
 * in memory, then read and written through files, and some files are planted by hand to reach
 * states the writer refuses to create. Steps inside a case build on the file left by the step
 * before, so their order matters.
 */
#include <gtest/gtest.h>

#include "files/profile_document.hpp"
#include "files/recent_references.hpp"
#include "files/user_profile.hpp"
#include "files_fixture.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

TEST(ProfileDocument, AcceptsTheTextFormAndTwoLegacyForms) {
  // The text limit behaves as 2000 UTF-16 units: U+1F600 takes two, so 1000 of them pass and one
  // more letter makes 2001. A text record may hold no other key. The schemaVersion form tolerates
  // an extra key but not text, and its version must be the integer 1, not 1.0.
  const std::vector<std::pair<Json, bool>> stored = {
      {Json::object(), true},
      {Json{{"schemaVersion", 1}, {"confirmed", Json::object()}, {"other", 3}}, true},
      {Json{{"text", repeat("a", 2000)}}, true},
      {Json{{"text", repeat("\U0001F600", 1000)}}, true},
      {Json{{"text", repeat("a", 2001)}}, false},
      {Json{{"text", repeat("\U0001F600", 1000) + "a"}}, false},
      {Json{{"schemaVersion", 1.0}, {"confirmed", Json::object()}}, false},
      {Json{{"schemaVersion", 2}, {"confirmed", Json::object()}}, false},
      {Json{{"schemaVersion", 1}, {"confirmed", "yes"}}, false},
      {Json{{"schemaVersion", 1}, {"confirmed", Json::object()}, {"text", nullptr}}, false},
      {Json{{"text", "a"}, {"more", 1}}, false},
      {Json{{"text", 3}}, false},
      {Json::array(), false},
      {Json("text"), false},
  };
  for (const auto& [value, accepted] : stored) {
    const auto profile = normalize_user_profile(value);
    EXPECT_EQ(profile.has_value(), accepted) << value.dump().substr(0, 80);
    if (!profile) {
      EXPECT_EQ(profile.error(), "Invalid user profile");
    } else if (!value.contains("text")) {
      // The older forms carry no text, so they come back as the empty profile and their other keys
      // are dropped.
      EXPECT_EQ(*profile, empty_user_profile());
    }
  }
}

class ProfileTest : public FilesTest {
 protected:
  fs::path profile_file() const { return account_dir("abc") / "profile.json"; }
};

TEST_F(ProfileTest, WritesTheIndentedRecordAfterComparingTheStoredText) {
  EXPECT_EQ(read_user_profile(state_, "abc"), empty_user_profile());
  // Reading a missing profile must not create the account folder.
  EXPECT_FALSE(fs::exists(account_dir("abc")));

  // The id is trimmed to find the folder, yet the event carries it as passed. An empty expected
  // text matches a profile that does not exist yet.
  ASSERT_EQ(write_user_profile(state_, " abc ", "hi", std::string(""), recorder()), (Json{{"text", "hi"}}));
  EXPECT_EQ(read_bytes(profile_file()), "{\n  \"text\": \"hi\"\n}");
  EXPECT_EQ(events_, (std::vector<Json>{Json{{"accountId", " abc "}}}));

  EXPECT_EQ(write_user_profile(state_, "abc", "x", std::string("hi\n"), recorder()).error(),
            "Profile changed; reload before saving");
  // This text is both too long and based on a stale read. The stale error wins, so the comparison
  // comes before the length check; nullopt below skips the comparison and exposes the length
  // error.
  EXPECT_EQ(write_user_profile(state_, "abc", repeat("x", 2001), std::string("other"), recorder()).error(),
            "Profile changed; reload before saving");
  EXPECT_EQ(write_user_profile(state_, "abc", repeat("x", 2001), std::nullopt, recorder()).error(),
            "Invalid user profile");
  EXPECT_EQ(read_bytes(profile_file()), "{\n  \"text\": \"hi\"\n}");
  EXPECT_EQ(events_.size(), 1u);

  ASSERT_TRUE(write_user_profile(state_, "abc", "\u00e9t\u00e9", std::nullopt, recorder()));
  EXPECT_EQ(read_bytes(profile_file()), "{\n  \"text\": \"\u00e9t\u00e9\"\n}");
}

TEST_F(ProfileTest, InvalidOrOversizedStoredProfilesAreNeverOverwritten) {
  write_bytes(profile_file(), "{}\n");
  EXPECT_EQ(read_user_profile(state_, "abc"), empty_user_profile());

  write_bytes(profile_file(), "{\"text\":\"a\",\"b\":1}");
  // Even with no expected text, the writer examines the stored file first and gives up if it is
  // invalid.
  EXPECT_EQ(write_user_profile(state_, "abc", "new", std::nullopt, recorder()).error(), "Invalid user profile");

  // The record is 12 bytes, so the padding makes exactly 65,536. Trailing spaces count towards the
  // limit, and one more tips it over.
  const std::string padded = "{\"text\":\"a\"}" + std::string(65'536 - 12, ' ');
  write_bytes(profile_file(), padded);
  EXPECT_EQ(read_user_profile(state_, "abc"), (Json{{"text", "a"}}));
  write_bytes(profile_file(), padded + " ");
  EXPECT_EQ(read_user_profile(state_, "abc").error(), "User profile exceeds 64 KiB");
  EXPECT_EQ(write_user_profile(state_, "abc", "new", std::nullopt, recorder()).error(), "User profile exceeds 64 KiB");
  EXPECT_EQ(read_bytes(profile_file()), padded + " ");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(read_user_profile(state_, "../x").error(), "accountId contains an unsafe path segment.");
}

TEST_F(FilesTest, RecentReferencesKeepTheirShapeAndLimits) {
  EXPECT_EQ(read_recent_references(state_, "acct"), Json::array());
  EXPECT_FALSE(fs::exists(account_dir("acct")));

  const Json refs = Json::array({{{"kind", "comp"}, {"id", 3}}, {{"a", {1, 2}}}});
  ASSERT_TRUE(write_recent_references(state_, " acct ", refs));
  EXPECT_EQ(read_bytes(account_dir("acct") / "recent-refs.json"), refs.dump());
  EXPECT_EQ(read_recent_references(state_, "acct"), refs);

  const std::string refused = "Expected at most 20 reference objects within 128 KiB";
  EXPECT_EQ(write_recent_references(state_, "acct", Json(std::vector<Json>(21, Json::object()))).error(), refused);
  EXPECT_EQ(write_recent_references(state_, "acct", Json::array({Json::object(), "text"})).error(), refused);
  // {"k":"..."} wrapped in [ ] is 10 bytes of syntax around the value.
  const Json exact = Json::array({{{"k", std::string(131'072 - 10, 'v')}}});
  ASSERT_EQ(exact.dump().size(), 131'072u);
  EXPECT_TRUE(write_recent_references(state_, "acct", exact));
  // One byte longer than the case above: 131,063 + 10 = 131,073.
  EXPECT_EQ(write_recent_references(state_, "acct", Json::array({{{"k", std::string(131'072 - 9, 'v')}}})).error(),
            refused);

  // The count and object rules bind writes, not reads: 25 bare numbers load without error, while a
  // top-level object is refused.
  write_bytes(account_dir("acct") / "recent-refs.json", Json(std::vector<Json>(25, Json(1))).dump());
  EXPECT_EQ(read_recent_references(state_, "acct")->size(), 25u);
  write_bytes(account_dir("acct") / "recent-refs.json", "{}");
  EXPECT_EQ(read_recent_references(state_, "acct").error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(write_recent_references(state_, "..", Json::array()).error(), "accountId contains an unsafe path segment.");
}

}  // namespace
}  // namespace kiv::testing
