// execute_craft_tool: tool names, the suggest checks, the consult question rules, the
// signed-out answer and the consultation's time limit.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tools/craft_store.hpp"
#include "tools/craft_tool.hpp"
#include "tools_fixture.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// The runId becomes the turn of a recording. The defaults describe a valid event from the main
// agent, and tests erase or replace single parts of it.
Json craft_event(const std::string& tool, Json arguments, Json craft = Json{{"agent", "main"}}) {
  return Json{{"runId", "turn-1"},
              {"sessionId", "s1"},
              {"payload", {{"toolName", tool}, {"arguments", std::move(arguments)}, {"craft", std::move(craft)}}}};
}

const Json kCandidate = Json{{"userDoing", "a"}, {"kivDid", "b"}, {"userExpects", "c"}};

class CraftTool : public testing::ToolsApp {
 protected:
  // The default context is signed in as u1; tests of other accounts pass their own context.
  std::expected<Json, std::string> execute(Json event, Json context = Json{{"accountId", "u1"}}) {
    return run(execute_craft_tool(app_, std::move(event), std::move(context)));
  }
};

// The rows also show the order of the checks: the event without both ids reports the turn, not the
// session. The name must match exactly, so a trailing space is refused here, although the core
// executor would trim it.
TEST_F(CraftTool, NamesAndSuggestChecks) {
  Json no_turn = craft_event("suggest_craft", kCandidate);
  no_turn.erase("runId");
  no_turn.erase("sessionId");
  Json no_session = craft_event("suggest_craft", kCandidate);
  no_session.erase("sessionId");
  const struct {
    Json event;
    std::string error;
  } cases[] = {
      {Json{{"payload", {{"arguments", kCandidate}}}}, "Missing Craft tool name"},
      {Json::array(), "Missing Craft tool name"},
      {craft_event("Suggest_craft", kCandidate), "Invalid Craft tool"},
      {craft_event("suggest_craft ", kCandidate), "Invalid Craft tool"},
      {no_turn, "Missing turn"},
      {no_session, "Missing session"},
      {craft_event("suggest_craft", Json::object()), "Invalid userDoing"},
  };
  for (const auto& c : cases) EXPECT_EQ(execute(c.event).error(), c.error) << c.event;
  // Empty arguments would give "Invalid userDoing", so getting this answer shows that the agent is
  // checked before them. It is a normal value, not an error.
  for (const Json& craft : {Json(nullptr), Json{{"agent", "Main"}}, Json{{"agent", "helper"}}}) {
    EXPECT_EQ(execute(craft_event("suggest_craft", Json::object(), craft)).value(), craft_not_main_agent_answer());
  }
  EXPECT_EQ(count_craft_candidates(system_root(), "u1").value(), 0U);
}

// A context that is no object, or whose accountId is not a string, falls back to the __local__
// account. The third call therefore repeats the second and is a duplicate, while the first went to
// u1 and does not count against them.
TEST_F(CraftTool, SuggestRecordsUnderTheContextAccount) {
  // The text says that the candidate was recorded and awaits review.
  EXPECT_EQ(execute(craft_event("suggest_craft", kCandidate)).value()["data"]["text"], "已记录，等待审核");
  EXPECT_EQ(execute(craft_event("suggest_craft", kCandidate), Json("not an object")).value()["data"]["added"], true);
  EXPECT_EQ(execute(craft_event("suggest_craft", kCandidate), Json{{"accountId", 5}}).value()["data"]["added"], false);
  EXPECT_EQ(count_craft_candidates(system_root(), "u1").value(), 1U);
  EXPECT_EQ(count_craft_candidates(system_root(), "__local__").value(), 1U);
  const auto counted = call("craft_candidate_count", Json{{"accountId", "__local__"}});
  EXPECT_EQ(counted.value(), 1);
}

// The question may have 2000 UTF-16 units, counted untrimmed: 1000 two-unit characters pass, while
// 1999 letters between two spaces make 2001 and fail. Scope may be absent but not null, and 100
// units is its limit.
TEST(CraftQuestion, Rules) {
  const std::string astral = "\U0001F600";
  std::string astral_1000;
  for (int i = 0; i < 1000; ++i) astral_1000 += astral;
  const struct {
    Json arguments;
    bool valid;
  } cases[] = {
      {Json{{"question", std::string(2000, 'q')}}, true},
      {Json{{"question", std::string(2001, 'q')}}, false},
      {Json{{"question", astral_1000}}, true},
      {Json{{"question", " " + std::string(1999, 'q') + " "}}, false},
      {Json{{"question", "   "}}, false},
      {Json{{"question", "q"}, {"scope", nullptr}}, false},
      {Json{{"question", "q"}, {"scope", std::string(100, 's')}}, true},
      {Json{{"question", "q"}, {"scope", std::string(101, 's')}}, false},
      {Json{{"question", "q"}, {"other", 1}}, false},
      {Json::array({"q"}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_craft_question(c.arguments), c.valid) << c.arguments;
}

// Waits far longer than the limit set in the test below, so its answer can appear only if the time
// limit does not work.
asio::awaitable<std::expected<Json, std::string>> slow_consultation(AppHandle, Json, Json, Json, Json) {
  asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
  co_await timer.async_wait(asio::use_awaitable);
  co_return Json("too late");
}

// The question is checked first, so an empty one is an error even when signed out. A context
// without accountId then gets the unavailable answer, and a signed-in call with no consultation
// registered reports that it is not implemented.
TEST_F(CraftTool, ConsultAnswersTheUnavailableAnswerWhenItCannotAsk) {
  const Json question = Json{{"question", "how?"}};
  EXPECT_EQ(execute(craft_event("consult_craft", Json{{"question", ""}}), Json::object()).error(),
            "Invalid Craft question");
  EXPECT_EQ(execute(craft_event("consult_craft", question), Json::object()).value(), unavailable_craft_consultation());
  EXPECT_EQ(execute(craft_event("consult_craft", question)).error(), "not implemented: consult_craft");

  auto consultation = std::make_shared<CraftConsultation>();
  consultation->time_limit = 30s;
  // The app shares this object, so replacing consult or time_limit later in the test affects the
  // next call without registering it again.
  app_.manage(consultation);
  // Echoes parts of its inputs, so the comparison below shows that event, arguments and context
  // arrive in their places.
  consultation->consult = [](AppHandle, Json event, Json arguments, Json, Json context)
      -> asio::awaitable<std::expected<Json, std::string>> {
    co_return Json{{"ok", true}, {"asked", arguments["question"]}, {"account", context["accountId"]}, {"run", event["runId"]}};
  };
  // An accountId that is present but empty still reaches the consultation; only the context
  // without the key was answered as unavailable.
  EXPECT_EQ(execute(craft_event("consult_craft", question), Json{{"accountId", ""}}).value(),
            (Json{{"ok", true}, {"asked", "how?"}, {"account", ""}, {"run", "turn-1"}}));
  // The error text of a failed consultation does not reach the caller, who gets the same answer as
  // when signed out.
  consultation->consult = [](AppHandle, Json, Json, Json, Json) -> asio::awaitable<std::expected<Json, std::string>> {
    co_return std::unexpected(std::string("backend down"));
  };
  EXPECT_EQ(execute(craft_event("consult_craft", question)).value(), unavailable_craft_consultation());
  consultation->consult = slow_consultation;
  // Short enough to keep the test quick: the call must return after about 50 ms instead of waiting
  // for the 60 s timer.
  consultation->time_limit = 50ms;
  EXPECT_EQ(execute(craft_event("consult_craft", question)).value(), unavailable_craft_consultation());
}

}  // namespace
}  // namespace kiv
