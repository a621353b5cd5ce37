/*
 * Checks the pure functions that turn tool answers of the runtime into values for the application:
 * a bounded time-out, a wrapped answer, an error message, a default status and the project
 * information. They need no process or executor, so each test compares results directly. The
 * project cases form a table that pairs an answer, and optionally a status answer, with either
 * acceptance or the exact text of the refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/runtime_tool_answers.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeToolAnswers, TimeoutFromSecondsIsBoundedOrNone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Absent, zero, negative and non-finite values all mean that no time-out was given. NaN and
  // infinity have to be sorted out before the conversion, since turning them into an integer count
  // is undefined in C++.
  for (auto none : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-3.0},
                    std::optional<double>{nan}, std::optional<double>{inf}}) {
    EXPECT_FALSE(timeout_from_seconds(none));
  }
  // Usable values are held between 1 s and 900 s: 0.5 is raised, 900.0001 is lowered, and 42.25
  // passes through with its fraction kept as 42250 ms.
  EXPECT_EQ(timeout_from_seconds(0.5), std::chrono::nanoseconds(1s));
  EXPECT_EQ(timeout_from_seconds(900.0001), std::chrono::nanoseconds(900s));
  EXPECT_EQ(timeout_from_seconds(42.25), std::chrono::nanoseconds(42250ms));
}

TEST(RuntimeToolAnswers, WrapperMessageAndDefaultStatus) {
  // Only the JSON value true counts as success. The text "true" yields `ok` false, and the odd
  // answer is kept whole under `result`.
  EXPECT_EQ(runtime_tool_answer("t", Json{{"ok", "true"}}), (Json{{"ok", false}, {"result", {{"ok", "true"}}}, {"toolName", "t"}}));
  EXPECT_EQ(runtime_tool_answer(" t ", Json{{"ok", true}})["ok"], true);
  // A message that is not a string is passed over in favour of the summary.
  EXPECT_EQ(runtime_error_message(Json{{"error", {{"message", 42}}}, {"summary", "s"}}, "d"), "s");
  // An empty message is still a string, so it wins over the summary.
  EXPECT_EQ(runtime_error_message(Json{{"error", {{"message", ""}}}, {"summary", "s"}}, "d"), "");
  EXPECT_EQ(runtime_error_message(Json::object(), "d"), "d");
  // Comparing the dumped text also pins the order of the keys and shows that unknown values are
  // sent as null instead of being left out.
  EXPECT_EQ(default_runtime_status_data().dump(),
            R"({"aeVersion":null,"busy":false,"lastSeenAt":null,"panelConnected":false,"panelVersion":null,)"
            R"("project":null,"protocol":null,"queueDepth":0})");
}

TEST(RuntimeToolAnswers, ParseProjectInfoAcceptsOrNamesTheReason) {
  // These two stand for the status answer that may come with a failed project request. They matter
  // where the project answer does not settle the reason itself.
  const Json disconnected = Json{{"ok", true}, {"data", {{"panelConnected", false}}}};
  const Json connected = Json{{"ok", true}, {"data", {{"panelConnected", true}}}};
  const auto ok = [](Json data) { return Json{{"ok", true}, {"data", std::move(data)}}; };
  const auto code = [](const char* c) { return Json{{"ok", false}, {"error", {{"code", c}}}}; };
  struct Case {
    const char* name;
    Json answer;
    // Empty when no status answer is at hand.
    std::optional<Json> status;
    std::string expected;  // "accepted" or the text
  };
  // A saved project needs a non-empty path and an unsaved one must not have a path. Without
  // `isSaved` an empty path is accepted, but the `projectPath` key itself has to be there. A
  // specific error code outranks the status: AE_NO_PROJECT gives its own text even with the panel
  // disconnected, while a cancelled call falls back on that status.
  const std::vector<Case> cases = {
      {"saved project", ok({{"projectName", "Shot"}, {"projectPath", "/p/a.aep"}, {"isSaved", true}, {"x", 1}}),
       std::nullopt, "accepted"},
      {"saved with an empty path", ok({{"projectName", "Shot"}, {"projectPath", ""}, {"isSaved", true}}), std::nullopt,
       "Could not read AE project information"},
      {"unsaved with a path", ok({{"projectName", "Shot"}, {"projectPath", "/p/a.aep"}, {"isSaved", false}}), disconnected,
       "AE connection unavailable"},
      {"unsaved with null", ok({{"projectName", "Shot"}, {"projectPath", nullptr}, {"isSaved", false}}), std::nullopt,
       "accepted"},
      {"no isSaved, empty path", ok({{"projectName", "Shot"}, {"projectPath", ""}}), std::nullopt, "accepted"},
      {"blank name", ok({{"projectName", "  "}, {"projectPath", nullptr}}), std::nullopt,
       "Could not read AE project information"},
      {"name with a leading blank", ok({{"projectName", " No AE Project"}, {"projectPath", nullptr}}), std::nullopt,
       "accepted"},
      {"No AE Project", ok({{"projectName", "No AE Project"}, {"projectPath", nullptr}}), std::nullopt,
       "No active AE project"},
      {"missing projectPath", ok({{"projectName", "Shot"}}), std::nullopt, "Could not read AE project information"},
      {"AE_NO_PROJECT", code("AE_NO_PROJECT"), disconnected, "No active AE project"},
      {"deadline", code("AE_OUTCOME_UNKNOWN"), std::nullopt, "AE project request timed out"},
      {"not started", code("DEADLINE_EXCEEDED_NOT_STARTED"), std::nullopt, "AE project request timed out"},
      {"runtime down", code("RUNTIME_UNAVAILABLE"), std::nullopt, "AE connection unavailable"},
      {"panel down", code("CEP_PANEL_NOT_CONNECTED"), std::nullopt, "AE connection unavailable"},
      {"cancelled, panel disconnected", code("CANCELLED_NOT_STARTED"), disconnected, "AE connection unavailable"},
      {"unknown tool, panel connected", code("UNKNOWN_TOOL"), connected, "Could not read AE project information"},
      {"ok as text", Json{{"ok", "true"}, {"data", {{"projectName", "Shot"}, {"projectPath", nullptr}}}}, std::nullopt,
       "Could not read AE project information"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_ae_project_info(c.answer, c.status);
    if (c.expected == "accepted") {
      // ASSERT rather than EXPECT, because the value is dereferenced next; a failing case
      // therefore ends the whole table.
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
      // The data comes back unchanged, including a key the parser does not know, such as `x` in
      // the first case.
      EXPECT_EQ(*parsed, c.answer["data"]) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace kiv
