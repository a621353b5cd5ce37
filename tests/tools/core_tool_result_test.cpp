// The failure shape every core tool answers, and the required-text reading.
#include <gtest/gtest.h>

#include "tools/core_tool_result.hpp"

namespace kiv {
namespace {

// Compares the dumped text because comparing Json objects would not notice a change in key order.
// The message also serves as the summary, and details is filled with empty defaults.
TEST(CoreToolResult, StandardFailureKeepsItsKeysInOrderWithDefaults) {
  const Json result = core_tool_error_result("copy_files", core_tool_error("TOOL_FAILED", "disk gone"));
  EXPECT_EQ(result.dump(),
            R"({"error":{"classification":"recoverable","code":"TOOL_FAILED","details":{"candidates":[],)"
            R"("example":null,"expected":null,"issues":[],"received":null},"hint":"Read the target state, correct )"
            R"(the call using error.details, or choose another tool before retrying.","message":"disk gone"},)"
            R"("ok":false,"summary":"disk gone","toolName":"copy_files"})");
  EXPECT_EQ(kDefaultToolHint.size(), 100U);
}

// The defaults are not merged with what the caller gives: details holding only issues stay without
// candidates or expected.
TEST(CoreToolResult, HintAndDetailsReplaceTheDefaultsWhole) {
  const struct {
    std::optional<std::string> hint;
    // No value and a Json null differ: the first brings in the default details, the second is
    // itself a value and is answered as null.
    std::optional<Json> details;
    Json expected_details;
    std::string expected_hint;
  } cases[] = {
      {std::nullopt, Json(nullptr), Json(nullptr), std::string(kDefaultToolHint)},
      {"do this", Json{{"issues", {"a"}}}, Json{{"issues", {"a"}}}, "do this"},
      {std::nullopt, std::nullopt, default_tool_error_details(), std::string(kDefaultToolHint)},
  };
  for (const auto& c : cases) {
    auto error = core_tool_error("X", "");
    error.hint = c.hint;
    error.details = c.details;
    const Json result = core_tool_error_result("", std::move(error));
    EXPECT_EQ(result["error"]["details"], c.expected_details);
    EXPECT_EQ(result["error"]["hint"], c.expected_hint);
    EXPECT_EQ(result["summary"], "");
  }
}

// The name is passed through without a lookup, because a cancelled call is answered before anyone
// knows whether the tool exists.
TEST(CoreToolResult, CancelledNotStartedKeepsAnyToolName) {
  const Json result = cancelled_not_started_result("no_such_tool");
  EXPECT_EQ(result["toolName"], "no_such_tool");
  EXPECT_EQ(result["error"]["code"], "CANCELLED_NOT_STARTED");
  EXPECT_EQ(result["error"]["message"], "The run was cancelled; this tool did not run.");
  EXPECT_EQ(result["error"]["hint"], "Nothing changed. Start a new request if the user wants to continue.");
}

// White space decides only whether the text counts as missing; an accepted value is returned
// untrimmed, so "  a.png " keeps its spaces. The ideographic space U+3000 counts as white space
// too.
TEST(CoreToolResult, RequiredTextArgument) {
  const struct {
    Json arguments;
    // Empty means refusal. A blank text, a number, an absent key and arguments that are not an
    // object all give the same message.
    std::optional<std::string> expected;
  } cases[] = {
      {Json{{"path", "  a.png "}}, "  a.png "},
      {Json{{"path", " \u3000 "}}, std::nullopt},
      {Json{{"path", 3}}, std::nullopt},
      {Json{{"other", "x"}}, std::nullopt},
      {Json::array({"path"}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto text = required_text_argument(c.arguments, "path");
    if (c.expected) {
      EXPECT_EQ(text.value(), *c.expected);
    } else {
      EXPECT_EQ(text.error(), "Missing required argument: path") << c.arguments;
    }
  }
}

}  // namespace
}  // namespace kiv
