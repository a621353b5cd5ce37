/*
 * Drives billing registrations and the craft consult and suggest tools through the host-request
 * path, and checks both the answer and the traffic a scripted loopback backend recorded. A test
 * installs a reply script, builds an event, runs it with `execute` against a copy of the session's
 * configuration, and then reads `backend_.requests()`. The craft fixture derives from the billing
 * one, so both share the started session, its token and account. `execute` blocks until the answer
 * is there, so a test that must play the page's part in a token refresh runs it on another thread.
 */
#include <gtest/gtest.h>

#include "agent_host_fixture.hpp"
#include "base/unicode.hpp"
#include "harness/craft_requests.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::AgentHostTest;
using testing::structured;
using testing::FakeBackend;
using testing::RecordedRequest;
using testing::ScriptedReply;

// Requests of session "s", whose start configuration points at the loopback Kiv-Server.
class AgentBackendRequests : public AgentHostTest {
 protected:
  void SetUp() override {
    start(Json{{"serverUrl", backend_.base_url()},
               {"sessionToken", "tok-a"},
               {"installationId", "inst-1"},
               {"model", "model-1"},
               {"accountId", "acct-1"}});
  }

  // Returns a copy, so callers can erase keys to build a variant without touching the host's state
  // or holding its lock. The lookup is dereferenced unchecked: session "s" must have been started.
  Json config() {
    std::lock_guard host(state().host_mutex);
    return *session_config_value(state().host, "s");
  }

  // `kind` is set last and so wins over one in the payload. A test that wants an id missing passes
  // its own payload, since the default carries both.
  Json billing_event(Json payload = Json{{"controlId", "c1"}, {"turnId", "turn-1"}}) {
    payload["kind"] = "billing.register";
    return host_event(std::move(payload), "host.control");
  }

  std::vector<std::string> tokens_sent(const std::string& path) {
    std::vector<std::string> tokens;
    for (const auto& request : backend_.requests()) {
      if (request.path == path) tokens.push_back(request.header("Authorization").value_or("<none>"));
    }
    return tokens;
  }

  // A member, so it is constructed before `SetUp` runs and its base URL is known when the session
  // starts.
  FakeBackend backend_;
};

TEST_F(AgentBackendRequests, BillingRegistersWithTheSessionTokenAndRenewsARefusedOneOnce) {
  // The reply depends on the token: the session's own "tok-a" gets 401 and "tok-b" succeeds, so
  // success proves that the retry used the renewed token.
  backend_.set_script([](const RecordedRequest& request) {
    if (request.header("Authorization") == "Bearer tok-b") return ScriptedReply{.body = R"({"registered":true})"};
    return ScriptedReply{.status = 401, .body = R"({"error":{"code":"unauthorized"}})"};
  });
  // Runs on another thread because the request waits for the page's answer, which this thread
  // gives next. Called inline, it would wait out the refresh time with nobody answering.
  auto registering = std::async(std::launch::async, [&] { return execute(billing_event(), config()); });
  answer_next_auth_refresh(Json{{"sessionToken", "tok-b"}});
  const auto answer = registering.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, (Json{{"ok", true}}));
  EXPECT_EQ(tokens_sent("/api/sessions/s/turn"), (std::vector<std::string>{"Bearer tok-a", "Bearer tok-b"}));
  // The body holds the turn alone; `controlId` and `kind` stay on the host side.
  EXPECT_EQ(Json::parse(backend_.requests().back().body), (Json{{"turnId", "turn-1"}}));

  // Refused again after the renewal, and a page that never answers: the re-login envelope.
  backend_.set_script([](const RecordedRequest&) { return ScriptedReply{.status = 401, .body = "{}"}; });
  // In the first round the page supplies "tok-c" and the backend refuses that as well. In the
  // second nobody answers, so the fixture's 500 ms refresh wait has to run out. Both rounds must
  // end in the same envelope.
  for (const bool page_answers : {true, false}) {
    auto again = std::async(std::launch::async, [&] { return execute(billing_event(), config()); });
    if (page_answers) answer_next_auth_refresh(Json{{"sessionToken", "tok-c"}});
    const auto refused = again.get();
    // A refused registration is still a value: the failure travels inside the envelope as `ok:
    // false`, not as the outcome's error.
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ((*refused)["ok"], false);
    EXPECT_EQ((*refused)["error"]["code"], "BILLING_REGISTRATION_FAILED");
    EXPECT_EQ((*refused)["backendError"]["code"], "auth_required");
    EXPECT_EQ((*refused)["backendError"]["status"], 401);
    EXPECT_EQ((*refused)["backendError"]["retryable"], false);
  }
}

TEST_F(AgentBackendRequests, BillingRefusalsOtherThan401AreNotRenewed) {
  backend_.set_script([](const RecordedRequest&) { return ScriptedReply{.status = 402, .body = R"({"error":"credits"})"}; });
  const auto refused = execute(billing_event(), config());
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["backendError"]["status"], 402);
  EXPECT_EQ(backend_.requests().size(), 1u);
  // The request count shows that nothing was sent twice; this shows that the page was not asked
  // for a token either.
  EXPECT_TRUE(shell_->harness_events().empty() ||
              std::ranges::none_of(shell_->harness_events(),
                                   [](const Json& e) { return e["payload"].value("kind", "") == "auth.refresh"; }));
}

TEST_F(AgentBackendRequests, BillingChecksItsInputsBeforeAnyTraffic) {
  Json stale = billing_event();
  // Five generations off makes the event stale. It is answered with the failure envelope, and
  // `backendError` is null because no backend reply exists.
  stale["generation"] = generation() + 5;
  const auto answer = execute(stale, config());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["backendError"], nullptr);
  EXPECT_EQ((*answer)["error"]["code"], "BILLING_REGISTRATION_FAILED");

  // This payload lacks a turn as well, so the "Missing session" answer also shows that the session
  // is checked first. Missing ids come back as the outcome's error, unlike the stale generation
  // above.
  Json no_session = billing_event(Json{{"controlId", "c1"}});
  no_session.erase("sessionId");
  EXPECT_EQ(execute(no_session, config()).error(), "Missing session");
  EXPECT_EQ(execute(billing_event(Json{{"controlId", "c1"}}), config()).error(), "Missing billing turn");
  Json no_model = config();
  no_model.erase("model");
  EXPECT_FALSE(execute(billing_event(), no_model).has_value());
  // Covers all four calls above: a stale generation, no session, no turn and no model.
  EXPECT_TRUE(backend_.requests().empty());
}

class CraftRequests : public AgentBackendRequests {
 protected:
  // Each call gets a fresh request id (k1, k2 and so on), so repeated calls count as separate
  // requests. `craft` sits beside the tool's arguments, so the caller's role is not something the
  // arguments can state.
  Json craft_event(std::string tool, Json arguments, Json craft = Json{{"agent", "main"}}) {
    return host_event({{"requestId", "k" + std::to_string(++count_)},
                       {"target", "core"},
                       {"toolName", std::move(tool)},
                       {"arguments", std::move(arguments)},
                       {"craft", std::move(craft)}});
  }
  int count_ = 0;
};

TEST_F(CraftRequests, ConsultQuestionsAreCheckedAndALocalAccountSendsNothing) {
  // The runtime offers no tools, so the valid questions below must succeed without a composition
  // to read.
  use_runtime({{"tools", Json::object()}});
  backend_.set_script([](const RecordedRequest&) { return ScriptedReply{.body = R"({"rules":[]})"}; });
  // The length limit counts UTF-16 units. These 1000 characters take 4000 bytes but 2000 units,
  // which is exactly the limit; one more "a" makes 2001 and is refused. A count of bytes or of
  // characters would fail one of the first two cases.
  std::string astral_2000;
  for (int i = 0; i < 1000; ++i) astral_2000 += "\xF0\x9F\x8E\xAC";  // one character, two UTF-16 units
  ASSERT_EQ(utf16_length(astral_2000), 2000u);
  struct Case {
    Json arguments;
    bool valid;
  };
  // The rows pin the edges: a blank question is refused even when its blanks include the
  // ideographic space, unknown keys are refused, a scope may have 100 characters but not 101, an
  // explicit null scope is not the same as an absent one, and the arguments must be an object.
  const Case cases[] = {
      {{{"question", astral_2000}}, true},
      {{{"question", astral_2000 + "a"}}, false},
      {{{"question", " \t\u3000"}}, false},
      {{{"question", "q"}, {"extra", 1}}, false},
      {{{"scope", "x"}}, false},
      {{{"question", "q"}, {"scope", std::string(100, 's')}}, true},
      {{{"question", "q"}, {"scope", std::string(101, 's')}}, false},
      {{{"question", "q"}, {"scope", nullptr}}, false},
      {Json::array({"q"}), false},
  };
  for (const auto& c : cases) {
    const auto answer = execute(craft_event("consult_craft", c.arguments), config());
    if (c.valid) {
      ASSERT_TRUE(answer.has_value()) << c.arguments.dump().substr(0, 80);
      EXPECT_EQ((*answer)["ok"], true);
    } else {
      EXPECT_EQ(answer.error(), "Invalid Craft question") << c.arguments.dump().substr(0, 80);
    }
  }
  const std::size_t sent = backend_.requests().size();
  // Two of the nine cases are valid, so two requests means that the refused ones were stopped
  // before sending.
  EXPECT_EQ(sent, 2u);
  Json local = config();
  // Without an account the tool still answers with a value, marked unavailable, and the request
  // count stays where it was.
  local.erase("accountId");
  const auto unavailable = execute(craft_event("consult_craft", {{"question", "q"}}), local);
  ASSERT_TRUE(unavailable.has_value());
  EXPECT_EQ((*unavailable)["data"]["unavailable"], true);
  EXPECT_EQ(backend_.requests().size(), sent);
}

TEST_F(CraftRequests, ConsultSendsTheCompositionSummaryUnderTheSessionToken) {
  // The source of the summary expected below: `frameRate` becomes `fps`, `width` and `height`
  // become `w` and `h`, the text layer sets `hasText`, and with no layer marked `threeD` the
  // summary has `is3D` false.
  const Json comp = {{"ok", true},
                     {"data",
                      {{"comp", {{"numLayers", 1}, {"width", 1920}, {"height", 1080}, {"frameRate", 24}}},
                       {"layers", Json::array({{{"type", "text"}, {"threeD", false}}})}}}};
  use_runtime({{"tools", {{"get_comp_tree", structured(comp)}}}});
  // The fake runtime starts on the first call; give it the time a cold start takes.
  services_->timing.craft_composition_read = 15s;
  services_->timing.craft_consultation = 30s;
  backend_.set_script([](const RecordedRequest&) {
    // The reply brings its own `aeState` to show that the answer keeps the summary built here and
    // takes the rules from the backend.
    return ScriptedReply{.body = R"({"rules":[{"id":"r1"}],"aeState":"server's own"})"};
  });
  // Both craft fields have the wrong type on purpose. The number 5 as agent falls back to "main",
  // and the bare string in `alreadyGiven` is sent as an empty array.
  const auto answer = execute(
      craft_event("consult_craft", {{"question", "How to ease?"}, {"scope", "motion"}},
                  Json{{"agent", 5}, {"alreadyGiven", "r0"}}),
      config());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Json summary = {{"comp", {{"fps", 24}, {"h", 1080}, {"w", 1920}}}, {"hasCamera", false}, {"hasText", true},
                        {"is3D", false}, {"layerCount", 1}};
  EXPECT_EQ(*answer, (Json{{"data", {{"aeState", summary}, {"rules", Json::array({{{"id", "r1"}}})}}}, {"ok", true}}));
  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/craft/consult");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-a");
  EXPECT_EQ(requests[0].header("x-kiv-turn-id"), run_id_);
  EXPECT_EQ(Json::parse(requests[0].body), (Json{{"aeState", summary},
                                                 {"agent", "main"},
                                                 {"alreadyGiven", Json::array()},
                                                 {"question", "How to ease?"},
                                                 {"scope", "motion"}}));
  const auto reads = runtime_calls("get_comp_tree");
  ASSERT_EQ(reads.size(), 1u);
  // One read serves both the request body and the answer, and it asks for this level of detail
  // explicitly.
  EXPECT_EQ(reads[0]["params"]["arguments"], (Json{{"detail", "with-expressions"}}));
}

TEST_F(CraftRequests, ASlowCompositionOrBackendNeverHoldsTheAgentUp) {
  // The composition read does not finish within the fixture's 400 ms, so the consultation goes on
  // with an empty `aeState`.
  use_runtime({{"tools", {{"get_comp_tree", {{"slow", true}}}}}});
  backend_.set_script([](const RecordedRequest&) { return ScriptedReply{.body = "", .content_type = "text/plain"}; });
  // The braces around "a" and 1 make a JSON array, as the elements are not key-value pairs
  // themselves. It is a valid list, so it is passed on unchanged, number included.
  const auto empty_state = execute(craft_event("consult_craft", {{"question", "q"}}, Json{{"alreadyGiven", {"a", 1}}}),
                                   config());
  ASSERT_TRUE(empty_state.has_value());
  // An empty plain-text reply is a success without rules: there is no `rules` key and no
  // `unavailable` mark, unlike the fallback below.
  EXPECT_EQ(*empty_state, (Json{{"data", {{"aeState", Json::object()}}}, {"ok", true}}));
  ASSERT_EQ(backend_.requests().size(), 1u);
  const Json body = Json::parse(backend_.requests()[0].body);
  EXPECT_EQ(body["aeState"], Json::object());
  EXPECT_EQ(body["alreadyGiven"], (Json{"a", 1}));
  EXPECT_EQ(body["agent"], "main");

  // The 3000 ms delay is longer than the 1000 ms request bound and the 1500 ms consultation bound.
  // The agent then gets a fallback text with `ok: true`, so its run can continue.
  backend_.set_script([](const RecordedRequest&) { return ScriptedReply{.body = "{}", .delay = 3000ms}; });
  const auto slow = execute(craft_event("consult_craft", {{"question", "q"}}), config());
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(*slow, (Json{{"data",
                          {{"aeState", Json::object()},
                           {"rules", Json::array()},
                           {"text", "本轮没有可用建议，按常识继续"},
                           {"unavailable", true}}},
                         {"ok", true}}));

  // Valid JSON that is not an object is handled like a backend that did not answer.
  backend_.set_script([](const RecordedRequest&) { return ScriptedReply{.body = "[1]"}; });
  const auto odd = execute(craft_event("consult_craft", {{"question", "q"}}), config());
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ((*odd)["data"]["unavailable"], true);
}

TEST_F(CraftRequests, SuggestionsComeOnlyFromTheMainAgentAndOncePerSession) {
  std::set<std::string> seen;
  // Stands in for the candidate store. The key joins session and arguments, and `insert` reports
  // true the first time and false for a repeat, which becomes `added` in the answer.
  services_->record_craft_candidate = [&](const std::filesystem::path&, const std::string& account, const Json& arguments,
                                          const Json&, const std::string&, const std::string& session)
      -> std::expected<bool, std::string> {
    EXPECT_EQ(account, "acct-1");
    return seen.insert(session + arguments.dump()).second;
  };
  const Json observation = {{"activity", "a"}, {"action", "b"}, {"expectation", "c"}};
  // A subagent and a missing craft context are turned away alike. The answer is an ordinary text
  // with `ok: true`, and the empty `seen` afterwards shows that the store was not reached.
  for (const Json& craft : {Json{{"agent", "subagent"}}, Json(nullptr)}) {
    const auto other = execute(craft_event("suggest_craft", observation, craft), config());
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(*other, (Json{{"data", {{"text", "只有主对话可以记录经验。"}}}, {"ok", true}}));
  }
  EXPECT_TRUE(seen.empty());
  const auto first = execute(craft_event("suggest_craft", observation), config());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (Json{{"data", {{"added", true}, {"text", "已记录，等待审核"}}},
                          {"evidence", {{"verified", true}}},
                          {"ok", true}}));
  // This call has a new request id, so it is a duplicate by session and content, not by request.
  const auto second = execute(craft_event("suggest_craft", observation), config());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["data"], (Json{{"added", false}, {"text", "本会话已记录相同内容"}}));

  Json no_turn = craft_event("suggest_craft", observation);
  no_turn.erase("runId");
  no_turn.erase("sessionId");
  // Calls the craft handler directly instead of going through `execute`, so the check for a
  // missing run and session is the handler's own.
  const auto missing = asio::co_spawn(app_.executor(), run_craft_tool_request(app_, no_turn, config()), asio::use_future).get();
  EXPECT_EQ(missing.error(), "Missing turn");
}

}  // namespace
}  // namespace kiv
