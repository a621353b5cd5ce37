/*
 * Tests backend_auth_session_refresh, which trades a stored refresh token for a new session
 * through the server and writes the result back. A fake server answers, the session lives under a
 * temporary home with a fake keyring, and the blocking work runs on a small thread pool. Most
 * tests save a session, refresh it, then compare three things: the returned session, the stored
 * one and the requests that went out. The last matters because several cases must be settled
 * without any request.
 */
#include "backend/session_refresh.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <fstream>
#include <thread>

#include "backend/backend_test_config.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "backend/fake_keyring.hpp"
#include "support/run_to_completion.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::FakeBackend;
using testing::ScriptedReply;
using Result = std::expected<Json, std::string>;

// Fixed times far from today keep a token fresh or expired whatever the clock says when the tests
// run.
constexpr const char* kFuture = "2999-01-01T00:00:00Z";
constexpr const char* kPast = "2000-01-01T00:00:00Z";

// The access token is derived from the refresh token, as in "access-R1" for "R1", so a mixed-up
// pair shows in a comparison.
Json session_with(const std::string& refresh_token, const char* expires = kFuture) {
  return {{"accessToken", "access-" + refresh_token},
          {"accessTokenExpiresAt", expires},
          {"refreshToken", refresh_token},
          {"user", {{"id", "u1"}}}};
}

// The backend answers every refresh with the session of the next token: R2, R3, ...
ScriptedReply rotating_reply(const testing::RecordedRequest& request, std::chrono::milliseconds delay = {}) {
  // Drops the first letter and adds one to the number: "R1" gives 1, then 2, then "R2". A token
  // without a number after its letter would make stoi throw.
  const auto sent = Json::parse(request.body)["refreshToken"].get<std::string>();
  Json reply = session_with("R" + std::to_string(std::stoi(sent.substr(1)) + 1));
  // The reply carries no user, so a user in the refreshed session can only come from the stored
  // one.
  reply.erase("user");
  return ScriptedReply{.body = reply.dump(), .delay = delay};
}

class SessionRefreshTest : public ::testing::Test {
 protected:
  // Runs the refreshes at once on one runtime and gives their results in order.
  std::vector<Result> refresh_together(const std::vector<std::pair<std::string, AuthRefreshRequest>>& calls) {
    asio::io_context io;
    std::vector<asio::awaitable<Result>> refreshes;
    for (const auto& [base_url, request] : calls) {
      refreshes.push_back(backend_auth_session_refresh(pool_, store_, testing::signed_in_config(base_url), request));
    }
    auto results = testing::run_all_to_completion(io, std::move(refreshes));
    // The blocking pool may still hold the loop's work for a moment after the last answer.
    io.restart();
    io.run();
    return results;
  }
  Result refresh(const std::string& base_url, const std::string& token) {
    return refresh_together({{base_url, AuthRefreshRequest{.refreshToken = token}}}).at(0);
  }
  std::filesystem::path path() const { return kiv_session_path().value(); }
  // No session reads as a JSON null; a read failure makes value() throw and fails the test.
  Json stored() { return load_kiv_session_file(store_, path()).value().session.value_or(nullptr); }
  std::uint64_t save(const Json& session, bool new_login = true) {
    return store_kiv_session(store_, path(), session, new_login, std::nullopt).value();
  }

  testing::ScopedTempHome home_;
  // Two threads let a pair of simultaneous refreshes block at the same time.
  asio::thread_pool pool_{2};
  NativeSessionStore store_{testing::fake_keyring_protection()};
};

TEST_F(SessionRefreshTest, RotationReuseAndServerBinding) {
  FakeBackend server([](const auto& request) { return rotating_reply(request); });
  ASSERT_EQ(save(session_with("R1")), 1u);

  const auto first = refresh(server.base_url(), "R1");
  ASSERT_TRUE(first.has_value()) << first.error();
  Json expected = session_with("R2");
  EXPECT_EQ(stored(), expected);  // the stored user kept, no generation written
  // The generation is added to the returned session only; the stored one was compared just before
  // without it.
  expected["nativeSessionGeneration"] = 1;
  EXPECT_EQ(*first, expected);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/api/auth/session/refresh");
  EXPECT_EQ(server.requests()[0].body, R"({"installationId":"install-1","refreshToken":"R1"})");

  EXPECT_EQ(refresh(server.base_url(), "R1"), *first);  // rotated away, still fresh: no request
  // R7 was neither stored nor rotated away, so it is refused without a request, unlike R1 above.
  EXPECT_EQ(refresh(server.base_url(), "R7"), std::unexpected(std::string("Kiv session has changed")));
  EXPECT_EQ(server.requests().size(), 1u);
  // Rotation retired R1 for good: even a new login can't bring it back.
  EXPECT_EQ(store_kiv_session(store_, path(), session_with("R1"), true, std::nullopt),
            std::unexpected(std::string("Kiv session has been superseded")));

  FakeBackend other([](const auto& request) { return rotating_reply(request); });
  // The first refresh tied this session to its server, so another server may not receive R2.
  EXPECT_EQ(refresh(other.base_url() + "/v1/", "R2"), std::unexpected(std::string("Kiv session server has changed")));
  // A new login starts without a tie to a server, so the other one is accepted below. The result
  // is 2 because the rotation from R1 to R2 did not advance the generation.
  ASSERT_EQ(save(session_with("R5")), 2u);
  const auto rebound = refresh(other.base_url(), "R5");
  ASSERT_TRUE(rebound.has_value()) << rebound.error();
  EXPECT_EQ((*rebound)["refreshToken"], "R6");
  EXPECT_EQ((*rebound)["nativeSessionGeneration"], 2);
}

TEST_F(SessionRefreshTest, RotatedTokenWithStaleAccessRefreshesTheNewerToken) {
  FakeBackend server([](const auto& request) {
    auto reply = rotating_reply(request);
    auto body = Json::parse(reply.body);
    // Each reply has already expired, so the session stored by the first refresh can't simply be
    // handed out again.
    body["accessTokenExpiresAt"] = kPast;
    reply.body = body.dump();
    return reply;
  });
  save(session_with("R1"));
  ASSERT_TRUE(refresh(server.base_url(), "R1").has_value());
  // R1 leads to the stored R2, whose access token is stale. The call therefore sends R2 in place
  // of the R1 it was given and comes back with R3.
  const auto second = refresh(server.base_url(), "R1");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ((*second)["refreshToken"], "R3");
  EXPECT_EQ(Json::parse(server.requests().at(1).body)["refreshToken"], "R2");
}

TEST_F(SessionRefreshTest, RepliesAsReceived) {
  FakeBackend server;
  save(session_with("R1"));
  struct Case {
    std::string name;
    Json reply;
    Result expected;
  };
  Json own_user = session_with("R1");
  own_user["user"] = {{"id", "u9"}};
  own_user["nativeSessionGeneration"] = 42;
  Json null_user = session_with("R1");
  null_user["user"] = nullptr;
  // The cases run in order on one stored session. The first stores the user "u9", which the second
  // then gets back for its null user. The last two are refused, and the third must not store R2,
  // or R1 would no longer be the current token.
  const std::vector<Case> cases = {
      {"own user kept, generation replaced", own_user,
       Json::parse(R"({"accessToken":"access-R1","accessTokenExpiresAt":"2999-01-01T00:00:00Z",)"
                   R"("nativeSessionGeneration":1,"refreshToken":"R1","user":{"id":"u9"}})")},
      {"null user replaced by the stored one", null_user,
       Json::parse(R"({"accessToken":"access-R1","accessTokenExpiresAt":"2999-01-01T00:00:00Z",)"
                   R"("nativeSessionGeneration":1,"refreshToken":"R1","user":{"id":"u9"}})")},
      {"no access token", Json{{"refreshToken", "R2"}},
       std::unexpected(std::string("Kiv session has no access token"))},
      {"empty body", Json(), std::unexpected(std::string("Kiv session has no refresh token"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_script([&](const auto&) { return ScriptedReply{.body = c.reply.is_null() ? "" : c.reply.dump()}; });
    EXPECT_EQ(refresh(server.base_url(), "R1"), c.expected);
  }
  EXPECT_FALSE(stored().contains("nativeSessionGeneration"));
  // The backend kept the token, so nothing was rotated and it may still be stored.
  EXPECT_EQ(store_kiv_session(store_, path(), session_with("R1"), false, std::nullopt), 1u);
}

TEST_F(SessionRefreshTest, FailuresBeforeAnyRequest) {
  FakeBackend server;
  EXPECT_EQ(refresh(server.base_url(), "R1"), std::unexpected(std::string("Kiv session is no longer available")));
  std::filesystem::create_directories(path().parent_path());
  std::ofstream(path()) << "{not json";
  EXPECT_EQ(refresh(server.base_url(), "R1"), std::unexpected(std::string("Kiv session is invalid JSON")));
  // The file still holds broken JSON, yet the error names the configuration: the base URL is
  // checked before the session is read.
  EXPECT_EQ(refresh("https://user@h.example", "R1"),
            std::unexpected(std::string("Kiv-Server configuration is invalid")));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SessionRefreshTest, InstallationIdOfTheRequestOrTheClient) {
  FakeBackend server([](const auto& request) { return rotating_reply(request); });
  save(session_with("R1"));
  asio::io_context io;
  auto config = testing::signed_in_config(server.base_url());
  config.installationId = "  from-config ";
  // The result is dropped, since the check is on the body the server received. io.run() returns
  // once the coroutine has finished.
  asio::co_spawn(io, backend_auth_session_refresh(pool_, store_, config, {"R1", ""}), asio::detached);
  io.run();
  EXPECT_EQ(Json::parse(server.requests().at(0).body)["installationId"], "");
}

TEST_F(SessionRefreshTest, ConcurrentRefreshesSendOneRequest) {
  // The 200 ms delay keeps the first request out while the second refresh starts. That one must
  // wait and share the result instead of sending R1 again.
  FakeBackend server([](const auto& request) { return rotating_reply(request, std::chrono::milliseconds(200)); });
  save(session_with("R1"));
  const AuthRefreshRequest request{.refreshToken = "R1"};
  const auto results = refresh_together({{server.base_url(), request}, {server.base_url(), request}});
  ASSERT_TRUE(results[0].has_value()) << results[0].error();
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SessionRefreshTest, ClearWhileTheRequestIsOut) {
  FakeBackend server([](const auto& request) { return rotating_reply(request, std::chrono::milliseconds(300)); });
  save(session_with("R1"));
  std::thread signing_out([&] {
    // The clear starts only after the request has reached the server, and the 300 ms delay leaves
    // time for it to finish before the reply. The late reply must not bring the session file back.
    server.wait_for_requests(1);
    ASSERT_TRUE(clear_kiv_session_file(store_, path(), std::nullopt, false).has_value());
  });
  const auto result = refresh(server.base_url(), "R1");
  signing_out.join();
  EXPECT_EQ(result, std::unexpected(std::string("Kiv session has changed")));
  EXPECT_FALSE(std::filesystem::exists(path()));
}

// A page names the generation and the user it shows: a stale generation is refused before
// any request, and a reply for another user is refused before anything is stored.
TEST_F(SessionRefreshTest, ExpectedGenerationAndUserOfThePage) {
  // The server's script reads this by reference, so it is changed only between refreshes, when no
  // request is out.
  std::string replied_user = "u1";
  FakeBackend server([&replied_user](const auto& request) {
    auto reply = rotating_reply(request);
    auto body = Json::parse(reply.body);
    body["user"] = {{"kivUserId", replied_user}};
    reply.body = body.dump();
    return reply;
  });
  save(session_with("R1"));
  // The second login makes the generation 2, so generation - 1 below names a real earlier session.
  const auto generation = save(session_with("R2"));
  const auto expecting = [](std::uint64_t native, std::string user) {
    return AuthRefreshRequest{.refreshToken = "R2", .expectedNativeSessionGeneration = native,
                              .expectedUserId = std::move(user)};
  };

  EXPECT_EQ(refresh_together({{server.base_url(), expecting(generation - 1, "u1")}}).at(0),
            std::unexpected(std::string("Kiv session has changed")));
  EXPECT_TRUE(server.requests().empty());

  replied_user = "u2";
  EXPECT_EQ(refresh_together({{server.base_url(), expecting(generation, "u1")}}).at(0),
            std::unexpected(std::string("Kiv session has changed")));
  // This time the request did go out, and the reply for "u2" was thrown away. Session and
  // generation stay as they were, which is why R2 can still be refreshed below.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(stored(), session_with("R2"));
  EXPECT_EQ(load_kiv_session_file(store_, path()).value().generation, generation);

  replied_user = "u1";
  const auto refreshed = refresh_together({{server.base_url(), expecting(generation, "u1")}}).at(0);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error();
  EXPECT_EQ((*refreshed)["refreshToken"], "R3");
  EXPECT_EQ((*refreshed)["nativeSessionGeneration"], generation);
  EXPECT_EQ(stored()["refreshToken"], "R3");
}

}  // namespace
}  // namespace kiv
