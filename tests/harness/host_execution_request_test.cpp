/*
 * Checks how a tool.invoke event is turned into an execution request, and how an error text is
 * recognised as unauthorized. The parser takes the run from the event and the rest from its
 * payload, derives the tool use ID, local run, idempotency key and timeout, and stops at the first
 * missing part with a fixed message.
 */
#include "harness/host_execution_request.hpp"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// A null run_id leaves the key out altogether, which is how the failure cases build an event
// without an owning run.
Json event_with(const Json& payload, const Json& run_id = "run-1") {
  Json event = {{"type", "tool.invoke"}, {"sessionId", "s1"}, {"payload", payload}};
  if (!run_id.is_null()) event["runId"] = run_id;
  return event;
}

TEST(HostExecutionRequest, DerivesRunToolUseKeyAndTimeout) {
  struct Case {
    const char* name;
    Json payload;
    std::optional<std::string> tool_use_id;
    std::optional<std::string> local_run_id;
    std::string idempotency_key;
    std::optional<double> timeout_seconds;
  };
  const Json base = {{"toolName", "get_project"}};
  // Works on a copy of base, so the fields of one row do not leak into the next.
  auto with = [&](Json extra) {
    Json payload = base;
    payload.update(extra);
    return payload;
  };
  // The key is the event's run plus the request ID, or the control ID when the request ID is not
  // text: 42 with "C" gives "run-1:C". A separate toolUseId or a background run does not change
  // it. An empty cancellationRunId is kept as it is and does not fall back to "run-1". 1500 ms
  // becomes 1.5 seconds and 0 stays a real timeout of 0.0, while negative, fractional or text
  // values give none.
  const Case cases[] = {
      {"control id when the request id is no text", with({{"requestId", 42}, {"controlId", "C"}}), std::nullopt,
       "run-1", "run-1:C", std::nullopt},
      {"request id as the tool use", with({{"requestId", "R"}}), "R", "run-1", "run-1:R", std::nullopt},
      {"own tool use id", with({{"requestId", "R"}, {"toolUseId", "T"}}), "T", "run-1", "run-1:R", std::nullopt},
      {"empty cancellation run", with({{"requestId", "R"}, {"cancellationRunId", ""}}), "R", "", "run-1:R",
       std::nullopt},
      {"background", with({{"requestId", "R"}, {"background", true}}), "R", "background-R", "run-1:R", std::nullopt},
      {"background as text", with({{"requestId", "R"}, {"background", "true"}}), "R", "run-1", "run-1:R",
       std::nullopt},
      {"1500 ms", with({{"requestId", "R"}, {"runtimeTimeoutMs", 1500}}), "R", "run-1", "run-1:R", 1.5},
      {"0 ms", with({{"requestId", "R"}, {"runtimeTimeoutMs", 0}}), "R", "run-1", "run-1:R", 0.0},
      {"-1 ms", with({{"requestId", "R"}, {"runtimeTimeoutMs", -1}}), "R", "run-1", "run-1:R", std::nullopt},
      {"fraction", with({{"requestId", "R"}, {"runtimeTimeoutMs", 1500.5}}), "R", "run-1", "run-1:R", std::nullopt},
      {"text", with({{"requestId", "R"}, {"runtimeTimeoutMs", "1500"}}), "R", "run-1", "run-1:R", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto request = parse_host_execution_request(event_with(c.payload));
    ASSERT_TRUE(request.has_value()) << c.name << ": " << request.error();
    EXPECT_EQ(request->toolName, "get_project") << c.name;
    EXPECT_EQ(request->toolUseId, c.tool_use_id) << c.name;
    EXPECT_EQ(request->localRunId, c.local_run_id) << c.name;
    EXPECT_EQ(request->idempotencyKey, c.idempotency_key) << c.name;
    EXPECT_EQ(request->timeoutSeconds, c.timeout_seconds) << c.name;
    EXPECT_FALSE(request->serverRoot.has_value()) << c.name;
    EXPECT_TRUE(request->arguments.is_null()) << c.name;
  }
}

// The calls lack several parts at once to fix the order: tool use ID, then owning run, then tool
// name. The first has neither ID nor run and reports the ID; the third has neither run nor name
// and reports the run.
TEST(HostExecutionRequest, FailsInItsFixedOrder) {
  EXPECT_EQ(parse_host_execution_request(event_with(Json{{"toolName", "x"}}, nullptr)).error(), "Missing tool use ID");
  EXPECT_EQ(parse_host_execution_request(Json{{"runId", "r"}}).error(), "Missing tool use ID");
  EXPECT_EQ(parse_host_execution_request(event_with(Json{{"requestId", "R"}}, nullptr)).error(), "Missing owning run");
  const auto no_name = parse_host_execution_request(event_with(Json{{"requestId", "R"}}));
  ASSERT_FALSE(no_name.has_value());
  // A missing name is reported as null, in the same wording as a name of the wrong type.
  EXPECT_EQ(no_name.error(), "invalid type: null, expected a string");
  const auto number_name = parse_host_execution_request(event_with(Json{{"requestId", "R"}, {"toolName", 7}}));
  ASSERT_FALSE(number_name.has_value());
  EXPECT_EQ(number_name.error(), "invalid type: integer `7`, expected a string");
}

TEST(HostExecutionRequest, RecognisesOnlyAnIntegerStatus401) {
  struct Case {
    std::string text;
    bool unauthorized;
  };
  // The whole text must be one JSON object, with white space allowed around it but no trailing
  // "x". The status must be an integer, so 401.0 and "401" do not count, nor does a 401 in an
  // array or in plain prose.
  const Case cases[] = {
      {" \n{\"status\":401,\"code\":\"x\"}\t\r\n ", true},
      {"{\"status\":401} x", false},
      {"{\"status\":401.0}", false},
      {"{\"status\":\"401\"}", false},
      {"{\"status\":402}", false},
      {"{}", false},
      {"[401]", false},
      {"refused with 401", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_unauthorized_error(c.text), c.unauthorized) << c.text;
}

}  // namespace
}  // namespace kiv
