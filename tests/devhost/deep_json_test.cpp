#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "devhost/dev_host_calls.hpp"
#include "devhost/dev_host_process.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "devhost/fake_sidecar_program.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {


// JSON nested that many arrays deep, written as text: a tree this deep is beyond what
// the test's own JSON values can copy or write.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

constexpr std::size_t kHostileDepths[] = {1'000, 100'000, 1'000'000};
constexpr const char* kTooDeep = "the JSON nests deeper than 512 levels";

class DeepJsonThroughDevHost : public ::testing::Test {
 protected:
  void SetUp() override { host_.read_banner(); }

  // The status and body of a call sent as the given text.
  std::pair<int, std::string> post(const std::string& text) {
    httplib::Client client("127.0.0.1", host_.port);
    client.set_read_timeout(std::chrono::seconds(60));
    auto reply = client.Post("/__kiv/invoke", {{"Authorization", "Bearer " + host_.token}}, text, "application/json");
    if (!reply) return {0, ""};
    return {reply->status, reply->body};
  }

  bool answers_next_call() {
    return testing::invoke_command(host_, "set_ui_locale", {{"locale", "en"}}) == Json{{"ok", true}, {"value", "en"}};
  }

  testing::ScopedTempHome home_;
  testing::DevHostProcess host_;
};

TEST_F(DeepJsonThroughDevHost, PageArgumentsNestedTooDeepAreRefusedAndTheHostGoesOn) {
  // Each value sits where its command reads it, so a host that took it would copy it.
  const struct {
    std::string command;
    std::string args;  // "@" stands for the deep value
  } calls[] = {
      {"save_conversation", R"({"id":"c1","account":null,"revision":1,"meta":{},"keep":0,"events":[@]})"},
      {"save_conversation_workspace_state", R"({"account":null,"state":@,"revision":1})"},
      {"write_recent_references", R"({"accountId":"a1","references":[@]})"},
      {"plugin:event|emit", R"({"event":"kiv-deep","payload":@})"},
  };
  for (const auto& call : calls) {
    for (const std::size_t depth : kHostileDepths) {
      SCOPED_TRACE(call.command + " at " + std::to_string(depth) + " levels");
      std::string args = call.args;
      args.replace(args.find('@'), 1, nested_arrays(depth));
      const auto [status, body] = post(R"({"cmd":")" + call.command + R"(","args":)" + args + "}");
      EXPECT_EQ(status, 400);
      EXPECT_EQ(Json::parse(body), (Json{{"ok", false}, {"error", kTooDeep}}));
      ASSERT_TRUE(answers_next_call());
    }
  }
  // The call object and its arguments are two of the 512 levels; a value filling the rest
  // reaches the command, which answers it as it answers any argument.
  const auto [status, body] = post(R"({"cmd":"set_ui_locale","args":{"locale":"en","extra":)" + nested_arrays(510) + "}}");
  EXPECT_EQ(status, 200);
  EXPECT_NE(Json::parse(body).value("error", Json()), kTooDeep) << body.substr(0, 300);
  EXPECT_TRUE(answers_next_call());
}

TEST_F(DeepJsonThroughDevHost, AServerAnswerNestedTooDeepIsRefusedAndTheHostGoesOn) {
  testing::FakeBackend server;
  const Json call = {{"config", {{"baseUrl", server.base_url() + "/v1/"}, {"installationId", "install-1"},
                                 {"modelId", "model-1"}, {"authorizationToken", "tok"}}},
                     {"request", Json::object()}};
  for (const std::size_t depth : kHostileDepths) {
    SCOPED_TRACE(std::to_string(depth) + " levels");
    server.set_script([depth](const testing::RecordedRequest&) {
      return testing::ScriptedReply{.body = R"({"credits":)" + nested_arrays(depth) + "}"};
    });
    const Json refused = testing::invoke_command(host_, "backend_get_credits", call);
    ASSERT_EQ(refused["ok"], false) << refused.dump().substr(0, 300);
    ASSERT_TRUE(refused["error"].get<std::string>().starts_with("{")) << refused.dump().substr(0, 300);
    // The backend's error envelope comes as its JSON text.
    EXPECT_EQ(Json::parse(refused["error"].get<std::string>())["message"], "Kiv-Server returned an invalid JSON response.");
    ASSERT_TRUE(answers_next_call());
  }
  server.set_script([](const testing::RecordedRequest&) {
    return testing::ScriptedReply{.body = R"({"credits":)" + nested_arrays(100) + "}"};
  });
  EXPECT_EQ(testing::invoke_command(host_, "backend_get_credits", call)["ok"], true);
}

// The host on a resource tree whose sidecar writes an event line nested each depth deep.
class DeepSidecarLine : public ::testing::Test {
 protected:
  DeepSidecarLine() {
    testing::lay_out_fake_sidecar_program(dir_.path(), env_);
    env_.set("KIV_FAKE_SIDECAR_MODE", "deep");
    env_.set("KIV_FAKE_SIDECAR_DEPTHS", "1000,100000,1000000,100");
    host_ = std::make_unique<testing::DevHostProcess>(
        std::vector<std::string>{"--resource-dir", (dir_.path() / "app").string()});
    host_->read_banner();
    events_ = std::make_unique<testing::DevHostEvents>(*host_);
  }

  std::vector<Json> harness_events(const std::string& type) {
    std::vector<Json> found;
    for (const Json& event : events_->named("kiv-harness-event")) {
      if (event.value("type", "") == type) found.push_back(event);
    }
    return found;
  }

  testing::ScopedTempHome home_;
  testing::ScopedTempDir dir_;
  testing::ScopedEnv env_;
  std::unique_ptr<testing::DevHostProcess> host_;
  std::unique_ptr<testing::DevHostEvents> events_;
};

TEST_F(DeepSidecarLine, LinesNestedTooDeepAreSkippedAndTheSessionGoesOn) {
  const Json started = testing::invoke_command(*host_, "harness_start_session", {{"config", {{"sessionId", "s1"}}}});
  ASSERT_EQ(started, (Json{{"ok", true}, {"value", nullptr}})) << started.dump();
  // Events reach the page in the order the sidecar wrote them; "deep.done" came last.
  for (std::size_t seen = 1; harness_events("deep.done").empty(); ++seen) {
    ASSERT_TRUE(events_->wait_for("kiv-harness-event", seen, std::chrono::seconds(60)));
  }
  const auto deep = harness_events("deep.event");
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0]["payload"]["depth"], 100);
  EXPECT_EQ(testing::invoke_command(*host_, "harness_status", Json::object())["value"]["phase"], "running");
}

}  // namespace
}  // namespace kiv
