/*
 * Tests the session store: a file that holds only a marker, the keyring entry it names, and a
 * generation number that tells callers whether the session they know is still the current one. The
 * fixture shares one fake keyring with the store, so a test can look at its entries or make it
 * fail. Saving and clearing go through the store, while write_file puts bytes in place behind its
 * back. Later tests cover foreign files, sign-out, a store left unusable by an exception, and the
 * reading of expiry times.
 */
#include "backend/session_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backend/fake_keyring.hpp"
#include "backend/session_tokens.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::FakeKeyring;

// The file's whole content is this prefix followed by the name of the keyring entry.
constexpr std::string_view kMarkerPrefix = "kiv-keyring-entry:";

Json stored_session_with(std::string refresh_token, Json user = {{"id", "u1"}}) {
  // Braced lists are evaluated from left to right, so the access token's text is built before
  // refresh_token is moved from.
  return {{"accessToken", "access-" + refresh_token},
          {"refreshToken", std::move(refresh_token)},
          {"user", std::move(user)}};
}

class SessionStoreTest : public ::testing::Test {
 protected:
  std::string file_bytes() const {
    std::ifstream file(path_, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }
  // Bypasses the store, so the generation it recorded stays as it was.
  void write_file(const std::string& bytes) const {
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  // Gives a JSON null when there is no session; a read failure makes value() throw.
  Json stored() { return load_kiv_session_file(store_, path_).value().session.value_or(nullptr); }
  std::uint64_t generation() { return load_kiv_session_file(store_, path_).value().generation; }
  std::expected<std::uint64_t, std::string> save(const Json& session, bool new_login = false,
                                                 std::optional<std::uint64_t> expected = std::nullopt) {
    return store_kiv_session(store_, path_, session, new_login, expected);
  }

  testing::ScopedTempDir dir_;
  std::filesystem::path path_ = dir_.path() / "auth" / "kiv-session.json";
  // Declared before store_, whose initialiser hands this same keyring to the protection.
  std::shared_ptr<FakeKeyring> keyring_ = std::make_shared<FakeKeyring>();
  NativeSessionStore store_{testing::fake_keyring_protection(keyring_)};
};

TEST_F(SessionStoreTest, GenerationTable) {
  struct Step {
    std::string name;
    std::function<std::expected<std::uint64_t, std::string>()> run;
    std::expected<std::uint64_t, std::string> expected;
  };
  const auto clear = [&](std::optional<std::uint64_t> expected, bool for_logout) {
    // Captures by value because the returned function outlives the parameters of clear. It reduces
    // the clear's result to the generation, so saves and clears fit into one table.
    return [=, this]() -> std::expected<std::uint64_t, std::string> {
      auto cleared = clear_kiv_session_file(store_, path_, expected, for_logout);
      if (!cleared) return std::unexpected(cleared.error());
      return cleared->generation;
    };
  };
  // Each step works on the state the last one left. The generation goes up for a new login, a
  // different refresh token or a clear, and stays for the same token. Replacing or clearing a
  // token retires it; a new login with the same token does not. Refused steps use up no number:
  // after B gets 3, two refused saves of A and a refused clear, the next clear gets 4.
  const std::vector<Step> steps = {
      {"first store", [&] { return save(stored_session_with("A")); }, 1},
      {"same token, other user",
       [&] {
         return save(stored_session_with("A", {{"id", "u2"}}));
       },
       1},
      {"same token as a new login", [&] { return save(stored_session_with("A"), true); }, 2},
      {"a new login retired nothing", [&] { return save(stored_session_with("A")); }, 2},
      {"stale expected generation", [&] { return save(stored_session_with("A"), false, 1); },
       std::unexpected("Kiv session has changed")},
      {"other token retires A", [&] { return save(stored_session_with("B"), false, 2); }, 3},
      {"A is superseded", [&] { return save(stored_session_with("A")); }, std::unexpected("Kiv session has been superseded")},
      {"also as a new login", [&] { return save(stored_session_with("A"), true); },
       std::unexpected("Kiv session has been superseded")},
      {"sign-out clear must name its generation", clear(std::nullopt, true),
       std::unexpected("Kiv session has changed")},
      {"clear retires B", clear(std::nullopt, false), 4},
      {"clear without a file still advances", clear(4, false), 5},
      {"B is superseded", [&] { return save(stored_session_with("B")); }, std::unexpected("Kiv session has been superseded")},
      {"blank refresh token", [&] { return save(stored_session_with("  \t")); },
       std::unexpected("Kiv session has no refresh token")},
      {"no access token",
       [&] {
         return save(Json{{"refreshToken", "C"}});
       },
       std::unexpected("Kiv session has no access token")},
      {"not an object", [&] { return save(Json::array({1})); }, std::unexpected("Kiv session has no refresh token")},
      {"fresh token", [&] { return save(stored_session_with("C"), true, 5); }, 6},
  };
  // Before the first store there is no session, and the generation starts at 0.
  EXPECT_EQ(generation(), 0u);
  EXPECT_EQ(stored(), nullptr);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.run(), step.expected);
    EXPECT_EQ(generation(), step.expected.value_or(generation()));
  }
  EXPECT_EQ(stored(), stored_session_with("C"));
}

TEST_F(SessionStoreTest, FileHoldsOnlyTheMarkerOfTheKeyringEntry) {
  const auto only_entry = [&] {
    EXPECT_EQ(keyring_->entries.size(), 1u);
    // Returns a copy, so the first entry can still be compared after the next save has removed it
    // from the keyring. The check for an empty map avoids reading past its end after a failed
    // expectation.
    return keyring_->entries.empty() ? std::pair<std::string, std::string>()
                                     : std::pair<std::string, std::string>(*keyring_->entries.begin());
  };
  Json session = stored_session_with("refresh-secret-A");
  // A generation inside the session is dropped on saving: the entry's text below equals the same
  // session without it.
  session["nativeSessionGeneration"] = 99;
  ASSERT_TRUE(save(session).has_value());
  const auto [entry, text] = only_entry();
  const auto bytes = file_bytes();
  EXPECT_EQ(bytes, std::string(kMarkerPrefix) + entry);
  EXPECT_EQ(bytes.find("secret-A"), std::string::npos);
  EXPECT_EQ(text, stored_session_with("refresh-secret-A").dump(2));
  EXPECT_EQ(stored(), stored_session_with("refresh-secret-A"));
  EXPECT_EQ(std::filesystem::status(path_).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(path_.parent_path()).permissions(), std::filesystem::perms::owner_all);

  // A replaced session leaves no entry behind, and a clear removes the last one.
  ASSERT_TRUE(save(stored_session_with("refresh-secret-B")).has_value());
  const auto [next_entry, next_text] = only_entry();
  // The second session gets an entry of its own instead of overwriting the first, so the marker in
  // the file has to change too.
  EXPECT_NE(next_entry, entry);
  EXPECT_EQ(file_bytes(), std::string(kMarkerPrefix) + next_entry);
  EXPECT_EQ(next_text, stored_session_with("refresh-secret-B").dump(2));
  ASSERT_TRUE(clear_kiv_session_file(store_, path_, std::nullopt, false).has_value());
  EXPECT_TRUE(keyring_->entries.empty());
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SessionStoreTest, KeyringFailuresChangeNothing) {
  ASSERT_EQ(save(stored_session_with("A")), 1u);
  const auto entries = keyring_->entries;
  const auto bytes = file_bytes();
  const std::string read_failure = "failed to read Kiv session: keyring is locked";
  keyring_->failure = "keyring is locked";
  EXPECT_EQ(load_kiv_session_file(store_, path_).error(), read_failure);
  // Even a save fails with the read message, because the current session is read before the new
  // one is stored.
  EXPECT_EQ(save(stored_session_with("B")), std::unexpected(read_failure));
  EXPECT_EQ(clear_kiv_session_file(store_, path_, std::nullopt, false).error(), read_failure);
  keyring_->failure.reset();
  EXPECT_EQ(file_bytes(), bytes);
  EXPECT_EQ(keyring_->entries, entries);
  EXPECT_EQ(generation(), 1u);

  // An older plain file is read without the keyring; storing the next session needs it.
  write_file(stored_session_with("A").dump());
  keyring_->failure = "keyring is locked";
  // Here reading succeeds and storing fails, so the keyring's reason comes without the read
  // prefix. The plain file must survive that.
  EXPECT_EQ(save(stored_session_with("B")), std::unexpected(std::string("keyring is locked")));
  keyring_->failure.reset();
  EXPECT_EQ(file_bytes(), stored_session_with("A").dump());
  EXPECT_EQ(generation(), 1u);

  // A marker whose entry is gone reads as no session, like any other foreign file.
  ASSERT_EQ(save(stored_session_with("B")), 2u);
  keyring_->entries.clear();
  EXPECT_EQ(stored(), nullptr);
  // The generation goes on from 2 to 3 although the session it belonged to can no longer be read.
  EXPECT_EQ(save(stored_session_with("C")), 3u);
}

TEST_F(SessionStoreTest, FailedWriteDropsTheNewEntry) {
  const auto blocked = dir_.path() / "blocker" / "kiv-session.json";
  // A regular file where the parent folder belongs makes the write fail. The keyring must be empty
  // afterwards, or the secret would stay behind with no file naming it.
  std::ofstream(dir_.path() / "blocker") << "a file where the folder should be";
  auto& protection = store_.protection();
  const auto written = write_kiv_session_file(protection, blocked, stored_session_with("A"));
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(keyring_->entries.empty());
}

TEST_F(SessionStoreTest, OlderAndForeignFiles) {
  write_file(stored_session_with("A").dump());
  EXPECT_EQ(stored(), stored_session_with("A"));
  // Generation 0 is kept because the token is the same, but the plain JSON becomes a marker and
  // the session moves to the keyring.
  ASSERT_EQ(save(stored_session_with("A")), 0u);  // same token: rewritten, generation kept
  EXPECT_TRUE(file_bytes().starts_with(kMarkerPrefix));

  // Valid JSON is returned as it is, even when it is no session; text that is not JSON reads as no
  // session.
  write_file("[1,2]");
  EXPECT_EQ(stored(), Json::parse("[1,2]"));
  write_file("not json");
  EXPECT_EQ(stored(), nullptr);
  EXPECT_EQ(save(stored_session_with("B")), 1u);

  std::filesystem::remove(path_);
  // A folder at the file's path can't be read at all. That is reported as an error and not taken
  // for a missing session.
  std::filesystem::create_directories(path_);
  const auto failed = load_kiv_session_file(store_, path_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("failed to read Kiv session: ")) << failed.error();
}

TEST_F(SessionStoreTest, SignOutReturnsTheStoredToken) {
  // The spaces around the token must come back unchanged, although a token of nothing but blanks
  // is refused.
  ASSERT_TRUE(save(stored_session_with(" A ")).has_value());
  const auto cleared = clear_kiv_session_file(store_, path_, 1, true);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->refresh_token, " A ");
  EXPECT_FALSE(std::filesystem::exists(path_));

  ASSERT_TRUE(save(stored_session_with("B")).has_value());
  // Only a clear for sign-out hands the token back. This one returns none, yet it still retires B,
  // as the refused save below shows.
  const auto quiet = clear_kiv_session_file(store_, path_, std::nullopt, false);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_FALSE(quiet->refresh_token.has_value());
  EXPECT_EQ(save(stored_session_with("B")), std::unexpected(std::string("Kiv session has been superseded")));
}

// A step that fails while holding the lock may have left the record half changed, so the
// store refuses all later work.
TEST(SessionStoreLock, UnusableAfterAFailureInside) {
  struct ThrowingProtection final : SessionProtection {
    std::expected<std::string, std::string> protect(std::string_view) override { throw std::runtime_error("broken"); }
    std::expected<std::optional<std::string>, std::string> unprotect(std::string_view) override {
      return std::nullopt;
    }
    void forget(std::string_view) override {}
  };
  const testing::ScopedTempDir dir;
  const auto path = dir.path() / "kiv-session.json";
  NativeSessionStore store(std::make_shared<ThrowingProtection>());
  EXPECT_THROW((void)store_kiv_session(store, path, stored_session_with("A"), true, std::nullopt), std::runtime_error);
  // unprotect() would not throw here, so this error comes from the store remembering the earlier
  // failure.
  EXPECT_EQ(load_kiv_session_file(store, path).error(), "Kiv session lock failed");
  EXPECT_EQ(clear_kiv_session_file(store, path, std::nullopt, false).error(), "Kiv session lock failed");
}

TEST(SessionTokens, Freshness) {
  using namespace std::chrono;
  const auto at = [](std::int64_t seconds) { return system_clock::time_point(std::chrono::seconds(seconds)); };
  const auto fresh = [&](const char* expires, std::int64_t now) {
    return access_token_is_fresh(Json{{"accessTokenExpiresAt", expires}}, at(now));
  };
  constexpr std::int64_t k2030 = 1893456000;  // 2030-01-01T00:00:00Z
  // The offset is taken off the local time: 08:00 at +08:00 is midnight UTC, and 23:00 at -01:00
  // is midnight of the next day. Fractions are cut, not rounded, so .999 stays in the same second.
  EXPECT_EQ(parse_rfc3339_seconds("2030-01-01T08:00:00+08:00"), k2030);
  EXPECT_EQ(parse_rfc3339_seconds("2030-01-01T00:00:00.999Z"), k2030);
  EXPECT_EQ(parse_rfc3339_seconds("2029-12-31T23:00:00-01:00"), k2030);
  // A time without an offset is refused, and so is a day the calendar does not have.
  EXPECT_FALSE(parse_rfc3339_seconds("2030-01-01T00:00:00").has_value());
  EXPECT_FALSE(parse_rfc3339_seconds("2030-02-30T00:00:00Z").has_value());
  EXPECT_TRUE(fresh("2030-01-01T00:00:00Z", k2030 - 1));
  // The half second is cut off, so the expiry equals the current time, and a token is fresh only
  // before its expiry.
  EXPECT_FALSE(fresh("2030-01-01T00:00:00.5Z", k2030));
  EXPECT_FALSE(fresh("2030-01-01T00:00:00", k2030 - 100));
  // An expiry that is not text counts as not fresh, like the unreadable time above.
  EXPECT_FALSE(access_token_is_fresh(Json{{"accessTokenExpiresAt", 5}}, at(0)));
  // A clock before 1970 makes no token fresh, even one that expires decades later.
  EXPECT_FALSE(fresh("2030-01-01T00:00:00Z", -5));
}

}  // namespace
}  // namespace kiv
