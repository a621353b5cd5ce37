/*
 * Exercises two host paths against a fixture with a running app and a recording shell. The first
 * renews a session token: a coroutine returns the token the session holds, or asks the page
 * through a host.control event and waits on a waiter parked in pending_ui_controls. The tests play
 * the page by taking that waiter, answering it or dropping it. The second path admits a
 * tool.invoke event, runs work that throws and looks for the resulting tool.result among the
 * recorded commands.
 */
#include "harness/host_request_reply.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "harness/host_ingest.hpp"
#include "harness/host_outgoing.hpp"
#include "sidecar_fixture.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::SidecarTest;

class TokenRefreshTest : public SidecarTest {
 protected:
  // The session must exist before request_ is built, because the request carries the generation
  // that session.start gave it. Both happen under one hold of host_mutex.
  TokenRefreshTest() {
    Json start = {{"type", "session.start"}, {"config", {{"sessionId", "s1"}, {"sessionToken", "tok-a"}}}};
    std::lock_guard lock(supervisor_->host_mutex);
    EXPECT_TRUE(apply_outgoing_command(supervisor_->host, start).has_value());
    request_ = {{"type", "tool.invoke"},
                {"sessionId", "s1"},
                {"runId", "r1"},
                {"generation", supervisor_->host.sessions.at("s1").generation},
                {"payload", {{"requestId", "q1"}, {"target", "server"}}}};
  }

  std::future<std::expected<std::string, std::string>> refresh(std::optional<std::string> refused) {
    return asio::co_spawn(app_.executor(), refresh_session_token_via_ui(app_, request_, std::move(refused)),
                          asio::use_future);
  }

  // Waits for the next auth.refresh control on the page and gives its control id.
  std::string next_control() {
    // Ids already returned are skipped, so an earlier control still on record cannot satisfy a
    // later wait.
    std::string id;
    EXPECT_TRUE(shell_->wait_for_event([&](const Json& e) {
      if (e.value("type", "") != "host.control") return false;
      const std::string candidate = e["payload"].value("controlId", "");
      if (candidate.empty() || seen_.contains(candidate)) return false;
      id = candidate;
      return e["payload"].value("kind", "") == "auth.refresh";
    }));
    seen_.insert(id);
    return id;
  }

  Json request_;
  std::set<std::string> seen_;
};

TEST_F(TokenRefreshTest, TheSessionTokenServesUnlessItWasRefused) {
  // Refusing tok-other says nothing against the held tok-a, so it is served without a question to
  // the page, as the empty event list shows.
  EXPECT_EQ(refresh("tok-other").get(), "tok-a");
  EXPECT_EQ(refresh(std::nullopt).get(), "tok-a");
  EXPECT_TRUE(shell_->harness_events().empty());
}

TEST_F(TokenRefreshTest, ThePageIsAskedUnderConsecutiveIds) {
  struct Case {
    const char* name;
    std::optional<Json> answer;  // none: the waiter is dropped unanswered
    std::expected<std::string, std::string> expected;
  };
  // An accepted token comes back exactly as sent, spaces included; a blank or null answer counts
  // as no login.
  const Case cases[] = {
      {"fresh token", Json{{"sessionToken", " tok-b "}}, " tok-b "},
      {"blank token", Json{{"sessionToken", "  "}}, std::unexpected("Login required")},
      {"no token", Json(nullptr), std::unexpected("Login required")},
      {"dropped", std::nullopt, std::unexpected("Authentication refresh interrupted")},
  };
  std::vector<std::uint64_t> numbers;
  for (const auto& c : cases) {
    auto result = refresh("tok-a");
    const std::string id = next_control();
    ASSERT_TRUE(id.starts_with("host-auth-")) << id;
    // The prefix host-auth- is ten characters long, so host-auth-7 yields 7.
    numbers.push_back(std::stoull(id.substr(10)));
    auto waiter = supervisor_->pending_ui_controls.take({"s1", id});
    ASSERT_TRUE(waiter.has_value()) << c.name;
    if (c.answer) waiter->send(*c.answer);
    // Destroying the waiter is what ends the dropped case, where nothing was sent.
    waiter.reset();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_EQ(result.get(), c.expected) << c.name;
  }
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

// Work for a host request that throws has a bug, and the harness still gets its one answer.
TEST_F(SidecarTest, AHostRequestWhoseWorkThrowsIsAnsweredAsAFailure) {
  ASSERT_TRUE(warmup().has_value());
  start_session("s1");
  Json request;
  {
    // The lock ends with this block, before the test blocks on the reply.
    std::lock_guard lock(supervisor_->host_mutex);
    Json event = {{"type", "tool.invoke"}, {"sessionId", "s1"}, {"runId", "r1"},
                  {"generation", supervisor_->host.sessions.at("s1").generation},
                  {"payload", {{"requestId", "q1"}, {"target", "core"}, {"toolName", "copy_files"}}}};
    auto admitted = ingest_sidecar_event(supervisor_->host, std::move(event), supervisor_->host.sidecar_epoch);
    ASSERT_TRUE(admitted.has_value());
    request = *admitted;
  }
  // The lambda has no co_await or co_return, so it is no coroutine: it throws when called, before
  // an awaitable exists.
  const auto throwing = std::make_shared<const HostRequestSpawner>(
      [](Json, Json) -> asio::awaitable<HostRequestOutcome> { throw std::runtime_error("the work broke"); });
  // Waiting on the future would rethrow an exception that escaped the reply coroutine, and so fail
  // the test.
  asio::co_spawn(app_.executor(), reply_to_host_request(request, Json::object(), throwing, supervisor_), asio::use_future)
      .get();
  Json answer;
  ASSERT_TRUE(testing::wait_until([&] {
    for (const auto& command : recorded_commands()) {
      if (command.value("type", "") == "tool.result" && command.value("requestId", "") == "q1") answer = command;
    }
    return !answer.is_null();
  }));
  EXPECT_EQ(answer["output"]["ok"], false);
  EXPECT_EQ(answer["output"]["error"]["message"], "background task failed: the work broke");
}

}  // namespace
}  // namespace kiv
