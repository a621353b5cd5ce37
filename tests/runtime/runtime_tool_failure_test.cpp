/*
 * Feeds runtime answers to the mapping functions as plain JSON and compares what comes back. A
 * tool result either yields its own envelope with toolName filled in, or a failure whose message
 * is taken from its text; RPC errors and an unavailable runtime go through builders of their own.
 * The failures carry error, execution and summary, and the tests check that classification and
 * outcome agree with the cause. The start time passed in matters only for durationMs, so most
 * cases share kNow.
 */
#include <gtest/gtest.h>

#include "runtime/runtime_tool_failure.hpp"

namespace kiv {
namespace {

// The start lies an hour ahead, so the elapsed time would be negative; the last check of the file
// relies on this to see durationMs held at 0.
const ToolCallStart kNow = std::chrono::steady_clock::now() + std::chrono::hours(1);

struct ResultCase {
  const char* name;
  Json result;
  Json expected;  // the envelope, or {"code", "message"} of the failure
};

TEST(RuntimeToolResult, EnvelopesPassThroughAndEverythingElseFailsWithTheText) {
  // One character over the limit of 2000: the cut keeps the first 1000 and the last 1000, so just
  // the b gives way to the notice with the count 1.
  const std::string long_text = std::string(1000, 'a') + "b" + std::string(1000, 'c');
  const std::vector<ResultCase> cases = {
      {"structured envelope with ok false", Json{{"structuredContent", {{"ok", false}, {"error", {{"code", "X"}}}}}},
       Json{{"ok", false}, {"error", {{"code", "X"}}}, {"toolName", "t"}}},
      {"structured ok that is a string, no text", Json{{"structuredContent", {{"ok", "true"}}}},
       Json{{"code", "INVALID_RUNTIME_RESULT"}, {"message", "Kiv Runtime returned a result without an envelope."}}},
      {"image then text envelope",
       Json{{"content", {{{"type", "image"}}, {{"type", "text"}, {"text", R"( {"ok":true,"data":1} )"}}}}},
       Json{{"ok", true}, {"data", 1}, {"toolName", "t"}}},
      {"text item with a number, then a word",
       Json{{"content", {{{"type", "text"}, {"text", 5}}, {{"type", "text"}, {"text", "oops"}}}}},
       Json{{"code", "INVALID_RUNTIME_RESULT"}, {"message", "oops"}}},
      {"isError with blanks around a word",
       Json{{"isError", true}, {"content", {{{"type", "text"}, {"text", "  broken \n"}}}}},
       Json{{"code", "TOOL_INTERNAL_ERROR"}, {"message", "broken"}}},
      {"isError as a string counts as false",
       Json{{"isError", "true"}, {"content", {{{"type", "text"}, {"text", "broken"}}}}},
       Json{{"code", "INVALID_RUNTIME_RESULT"}, {"message", "broken"}}},
      {"empty toolName is filled, another name stays",
       Json{{"structuredContent", {{"ok", true}, {"toolName", ""}}}}, Json{{"ok", true}, {"toolName", "t"}}},
      {"a named envelope keeps its name", Json{{"structuredContent", {{"ok", true}, {"toolName", "other"}}}},
       Json{{"ok", true}, {"toolName", "other"}}},
      {"not an object", Json("text"),
       Json{{"code", "INVALID_RUNTIME_RESULT"}, {"message", "Kiv Runtime returned a result without an envelope."}}},
      {"2000 characters stay whole", Json{{"content", {{{"type", "text"}, {"text", std::string(2000, 'x')}}}}},
       Json{{"code", "INVALID_RUNTIME_RESULT"}, {"message", std::string(2000, 'x')}}},
      {"2001 characters are cut around the middle", Json{{"content", {{{"type", "text"}, {"text", long_text}}}}},
       Json{{"code", "INVALID_RUNTIME_RESULT"},
            {"message", std::string(1000, 'a') + "\n\n[... 1 characters omitted ...]\n\n" + std::string(1000, 'c')}}},
  };
  for (const auto& c : cases) {
    const Json answer = map_runtime_tool_result("t", c.result, kNow);
    // Only a top-level code marks an expected failure. The first case has its code under error, so
    // it is compared as a whole envelope even though ok is false.
    if (c.expected.contains("code")) {
      EXPECT_EQ(answer["error"]["code"], c.expected["code"]) << c.name;
      EXPECT_EQ(answer["error"]["message"], c.expected["message"]) << c.name;
      EXPECT_EQ(answer["summary"], c.expected["message"]) << c.name;
      // A result did arrive, so the tool may have acted already; that is why even an unreadable
      // answer is reported as unknown and not as never started.
      EXPECT_EQ(answer["error"]["classification"], "unknown_outcome") << c.name;
      EXPECT_EQ(answer["execution"]["outcome"], "unknown") << c.name;
      EXPECT_FALSE(answer["error"].contains("details")) << c.name;
    } else {
      EXPECT_EQ(answer, c.expected) << c.name;
    }
  }
}

// 1500 characters of three bytes each make 4500 bytes. A limit counted in bytes would cut this
// text, while one counted in characters leaves it whole.
TEST(RuntimeToolResult, ThreeByteCharactersAreCountedAsCharacters) {
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "\xE2\x82\xAC";
  const Json answer = map_runtime_tool_result("t", Json{{"content", {{{"type", "text"}, {"text", text}}}}}, kNow);
  EXPECT_EQ(answer["error"]["message"], text);
}

// Code -32602 covers two causes, so its message decides: "unknown tool" or "not found" in any
// letter case means the tool is missing, and other wording means bad arguments, which the caller
// can correct. Code -32603 leaves open whether the tool ran.
TEST(RuntimeToolResult, RpcErrorsAreClassifiedByCodeAndMessage) {
  struct Case {
    std::int64_t code;
    const char* message;
    const char* expected_code;
    const char* classification;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {-32601, "Method not found", "RUNTIME_PROTOCOL_ERROR", "fatal", "not_started"},
      {-32602, "UnKnown Tool: x", "UNKNOWN_TOOL", "fatal", "not_started"},
      {-32602, "tool Not Found", "UNKNOWN_TOOL", "fatal", "not_started"},
      {-32602, "width must be a number", "INVALID_TOOL_ARGUMENTS", "recoverable", "not_started"},
      {-32603, "boom", "RUNTIME_RPC_ERROR", "unknown_outcome", "unknown"},
  };
  for (const auto& c : cases) {
    const Json failure = map_runtime_rpc_error("t", c.code, c.message, std::nullopt, kNow);
    EXPECT_EQ(failure["error"]["code"], c.expected_code) << c.message;
    EXPECT_EQ(failure["error"]["classification"], c.classification) << c.message;
    EXPECT_EQ(failure["execution"]["outcome"], c.outcome) << c.message;
    EXPECT_EQ(failure["error"]["message"], std::string("Kiv Runtime rejected the call: ") + c.message);
    // The absent RPC data still appears as an explicit null, so details keeps both keys.
    EXPECT_EQ(failure["error"]["details"], (Json{{"rpcCode", c.code}, {"rpcData", nullptr}}));
  }
}

TEST(RuntimeToolResult, FailuresSerialiseInByteOrderWithDuration) {
  const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
  const Json failure = runtime_unavailable_failure("t", "gone", kOutcomeUnknown, start);
  // Only a lower bound is checked, because the time spent before the call is measured adds to the
  // 1500 ms.
  EXPECT_GE(failure["execution"]["durationMs"].get<std::uint64_t>(), 1500u);
  Json fixed = failure;
  // The measured duration differs from run to run, so it is set to 0 before the whole text is
  // compared.
  fixed["execution"]["durationMs"] = 0;
  EXPECT_EQ(fixed.dump(),
            R"({"error":{"classification":"unknown_outcome","code":"RUNTIME_UNAVAILABLE","hint":"Kiv Runtime stopped while )"
            R"(the request was in flight. Read the current After Effects state before retrying.","message":"Kiv Runtime is )"
            R"(unavailable: gone"},"execution":{"durationMs":0,"outcome":"unknown","requestId":null},"ok":false,)"
            R"("summary":"Kiv Runtime is unavailable: gone","toolName":"t"})");
  // The same builder turns a call that never started into a recoverable failure, whereas the
  // unknown outcome above must not be retried blindly.
  EXPECT_EQ(runtime_unavailable_failure("t", "x", kOutcomeNotStarted, kNow)["error"]["classification"], "recoverable");
  EXPECT_EQ(build_runtime_tool_failure("t", "C", "m", "h", "fatal", kOutcomeNotStarted, kNow)["execution"]["durationMs"],
            0);
}

}  // namespace
}  // namespace kiv
