/*
 * Checks a tool call from the desktop to the runtime end to end: the metadata built for it, the
 * request the fake receives, and the JSON answer for success, refusal, deadline, cancellation and
 * a dead or stuck runtime. A fixture joins a fake process, a run registry and a sidecar, and runs
 * the call coroutine on a shared executor. The answers draw one line throughout: a call that was
 * not sent has the outcome `not_started`, one that may have reached the runtime and got no result
 * has `unknown`. Tests with short deadlines start the runtime first, because the deadline would
 * otherwise cover the start as well.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app/coroutine_spawn.hpp"
#include "fake_runtime.hpp"
#include "runtime/runtime_tool_call.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::AsyncRuntime;
using testing::FakeRuntime;

TEST(RuntimeToolCallMeta, EachKeyOnlyUnderItsCondition) {
  struct Case {
    const char* name;
    // Filled by position below: tool name, tool-use id, read roots, idempotency key, run id,
    // time-out, arguments.
    RuntimeToolCall call;
    Json meta;
  };
  const std::string long_id(201, 'a');
  // Key and run id are trimmed, and dropped when nothing remains. An empty list of read roots is
  // still sent, so it stays distinct from no list at all. A tool-use id with a blank in it or with
  // 201 characters is left out, not repaired or cut.
  const std::vector<Case> cases = {
      {"nothing optional", RuntimeToolCall{}, Json::object()},
      {"all set",
       RuntimeToolCall{"t", "use_1", std::vector<std::string>{"/a", "/b"}, "  key  ", " run-1 ", 2500ms, nullptr},
       Json{{"kiv/idempotencyKey", "key"},
            {"kiv/readRoots", {"/a", "/b"}},
            {"kiv/runId", "run-1"},
            {"kiv/timeoutMs", 2500},
            {"kiv/toolUseId", "use_1"}}},
      {"empty read roots, blank key and run",
       RuntimeToolCall{"t", std::nullopt, std::vector<std::string>{}, "   ", " ", std::nullopt, nullptr},
       Json{{"kiv/readRoots", Json::array()}}},
      {"tool-use id with a blank", RuntimeToolCall{"t", "use 1", std::nullopt, std::nullopt, std::nullopt, 10s, nullptr},
       Json{{"kiv/timeoutMs", 10000}}},
      {"tool-use id of 201 characters", RuntimeToolCall{"t", long_id, std::nullopt, std::nullopt, std::nullopt,
                                                         std::nullopt, nullptr},
       Json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime_tool_call_meta(c.call), c.meta) << c.name;
}

TEST(RuntimeToolCallMeta, DefaultTimeOutsByExactName) {
  EXPECT_EQ(default_runtime_tool_timeout("execute_raw_jsx"), 60s);
  EXPECT_EQ(default_runtime_tool_timeout("analyze_audio"), 150s);
  EXPECT_EQ(default_runtime_tool_timeout("render_comp"), 600s);
  // Names are matched with their case, so this one misses the 600 s entry and gets the general 30
  // s.
  EXPECT_EQ(default_runtime_tool_timeout("Render_comp"), 30s);
  EXPECT_EQ(default_runtime_tool_timeout("anything"), 30s);
}

// The graces add up in the tests below. A call with a time-out of 200 ms has its deadline at 200 +
// 100 = 300 ms, then waits up to 300 ms more for a late answer after announcing the cancellation.
RuntimeSidecarConfig fast_config() {
  RuntimeSidecarConfig config;
  config.restart_backoff_base = 20ms;
  config.tool_ready_wait_cap = 5s;
  config.deadline_grace = 100ms;
  config.user_cancel_grace = 300ms;
  config.deadline_cancel_grace = 300ms;
  return config;
}

class RuntimeToolCallTest : public ::testing::Test {
 protected:
  explicit RuntimeToolCallTest(Json scenario = Json::object()) : RuntimeToolCallTest("sdk", std::move(scenario)) {}
  RuntimeToolCallTest(const std::string& kind, Json scenario) : fake_(kind, scenario), async_(AsyncRuntime::shared()) {
    // Only builds the sidecar; no runtime is started until a test asks for one or makes a call.
    sidecar_ = testing::fake_runtime_sidecar(fake_, fast_config());
  }
  // Runs before the members are destroyed, so the sidecar is told to stop while the fake and the
  // registry still exist.
  ~RuntimeToolCallTest() override { shutdown_runtime_sidecar(*sidecar_); }

  // Short deadlines bound the readiness wait too: bring the runtime up first.
  void start_runtime() {
    ensure_runtime_supervisor(sidecar_);
    // Waits up to 10 s for a client, in 1000 steps of 10 ms.
    for (int i = 0; i < 1000 && !current_runtime_client(*sidecar_); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_NE(current_runtime_client(*sidecar_), nullptr);
  }
  // Blocks the test thread until the answer is there. Tests that must act during a call spawn the
  // coroutine themselves.
  Json call(RuntimeToolCall request) { return async_.run(call_runtime_tool(sidecar_, std::move(request), registry_)); }
  // Lists the parameters of the tool calls that reached the fake, in recorded order, leaving out
  // the handshake messages. An empty list is how tests show that nothing was sent.
  std::vector<Json> calls_received() {
    std::vector<Json> calls;
    for (auto& record : fake_.records()) {
      if (record["event"] == "message" && record["message"].value("method", "") == "tools/call") {
        calls.push_back(record["message"]["params"]);
      }
    }
    return calls;
  }

  FakeRuntime fake_;
  AsyncRuntime& async_;
  // Calls take this by reference, so a spawned call has to finish before the fixture goes away.
  RunRegistry registry_;
  std::shared_ptr<RuntimeSidecar> sidecar_;
};

class RuntimeToolCallAnswers : public RuntimeToolCallTest {
 protected:
  // `ok_tool` answers at once, `bad_args` is refused with a JSON-RPC error, and `slow` serves the
  // tests that need a call still unanswered when its deadline, a cancellation or a kill comes.
  RuntimeToolCallAnswers()
      : RuntimeToolCallTest(Json{{"tools",
                                  {{"ok_tool", {{"structured", {{"ok", true}, {"data", 1}}}}},
                                   {"slow", {{"slow", true}}},
                                   {"late", {{"delayMs", 250}, {"structured", {{"ok", true}}}}},
                                   {"bad_args", {{"rpcError", {{"code", -32602}, {"message", "width is wrong"}}}}}}}}) {}
};

TEST_F(RuntimeToolCallAnswers, SendsTheTrimmedNameAndStartsTheRuntimeOnDemand) {
  const Json answer = call(RuntimeToolCall{" ok_tool ", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, nullptr});
  EXPECT_EQ(answer, (Json{{"data", 1}, {"ok", true}, {"toolName", "ok_tool"}}));
  const auto calls = calls_received();
  ASSERT_EQ(calls.size(), 1u);
  // With no optional field set there is no `_meta` key at all, and null arguments go out as an
  // empty object.
  EXPECT_EQ(calls[0], (Json{{"arguments", Json::object()}, {"name", "ok_tool"}}));

  const Json refused = call(RuntimeToolCall{"bad_args", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, Json{{"width", "wide"}}});
  // The JSON-RPC code -32602, invalid params, is turned into the desktop's own code, with the
  // runtime's text kept in the message.
  EXPECT_EQ(refused["error"]["code"], "INVALID_TOOL_ARGUMENTS");
  EXPECT_EQ(refused["error"]["message"], "Kiv Runtime rejected the call: MCP error -32602: width is wrong");
  EXPECT_EQ(calls_received().at(1)["arguments"], (Json{{"width", "wide"}}));

  // A name that is blank after trimming is refused before sending: the fake still counts two
  // calls, and the run is not left registered as active.
  const Json blank = call(RuntimeToolCall{"   ", std::nullopt, std::nullopt, std::nullopt, "run-x", std::nullopt, nullptr});
  EXPECT_EQ(blank["error"]["code"], "INVALID_TOOL_ARGUMENTS");
  EXPECT_EQ(blank["toolName"], "");
  EXPECT_FALSE(registry_.is_active("run-x"));
  EXPECT_EQ(calls_received().size(), 2u);
}

TEST_F(RuntimeToolCallAnswers, TheDeadlineAnnouncesItselfAndEndsWithAnUnknownOutcome) {
  start_runtime();
  const Json answer = call(RuntimeToolCall{"slow", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200ms, nullptr});
  EXPECT_EQ(answer["error"]["code"], "AE_OUTCOME_UNKNOWN");
  EXPECT_EQ(answer["error"]["message"], "Kiv Runtime did not answer within 300 ms.");
  EXPECT_EQ(answer["error"]["details"], (Json{{"deadlineMs", 300}, {"source", "kiv-desktop"}}));
  EXPECT_EQ(answer["execution"]["outcome"], "unknown");
  // 300 ms up to the deadline plus 300 ms of waiting after the cancellation make at least 600.
  EXPECT_GE(answer["execution"]["durationMs"].get<std::uint64_t>(), 600u);
  const auto cancelled = fake_.wait_for_records("cancelled", 1);
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0]["reason"], "desktop deadline exceeded");
  // The runtime is told the caller's 200 ms, not the 300 ms after which the desktop gives up, so
  // it has the chance to end the call first.
  EXPECT_EQ(calls_received().at(0)["_meta"], (Json{{"kiv/timeoutMs", 200}}));
}

// The SDK's server drops the answer of a call it was told is cancelled; the raw runtime
// still answers, as a busy runtime may.
class RuntimeToolCallLateAnswer : public RuntimeToolCallTest {
 protected:
  RuntimeToolCallLateAnswer()
      : RuntimeToolCallTest(
            "raw", Json{{"echo", true},
                        {"replyDelayMs", {{"tools/call", 250}}},
                        {"onRequest",
                         {{"tools/call", {R"({"id":{id},"jsonrpc":"2.0","result":{"structuredContent":{"ok":true}}})" "\n"}}}}}) {}
};

TEST_F(RuntimeToolCallLateAnswer, AnAnswerWithinTheGraceAfterTheDeadlineWins) {
  start_runtime();
  // The deadline falls at 50 + 100 = 150 ms and the wait after it ends at about 450 ms. The reply
  // comes after 250 ms, inside that window, so it replaces the time-out error.
  const Json answer = call(RuntimeToolCall{"late", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 50ms, nullptr});
  EXPECT_EQ(answer, (Json{{"ok", true}, {"toolName", "late"}}));
  // Shows that the cancellation had already gone out, so the answer really was a late one.
  EXPECT_NE(fake_.received_bytes().find(R"("reason":"desktop deadline exceeded")"), std::string::npos);
}

TEST_F(RuntimeToolCallAnswers, CancellingTheRunAfterSendingEndsCancelled) {
  // Spawned with a future so that the test thread is free to cancel the run while the call is
  // pending.
  auto pending = kiv::spawn_coroutine(
      async_.executor(),
      call_runtime_tool(sidecar_, RuntimeToolCall{"slow", std::nullopt, std::nullopt, std::nullopt, "run-1", 30s, nullptr},
                        registry_),
      asio::use_future);
  // Waits up to 5 s until the fake has the call. Cancelling earlier could end it as not started,
  // which is a different answer.
  for (int i = 0; i < 500 && calls_received().empty(); ++i) std::this_thread::sleep_for(10ms);
  registry_.cancel_run("run-1");
  const Json answer = pending.get();
  EXPECT_EQ(answer["error"]["code"], "CANCELLED");
  // The tool may have done its work before the cancellation reached it, so the call is not
  // reported as undone.
  EXPECT_EQ(answer["error"]["classification"], "unknown_outcome");
  EXPECT_EQ(fake_.wait_for_records("cancelled", 1).at(0)["reason"], "cancelled by user");
  EXPECT_FALSE(registry_.is_active("run-1"));
}

TEST_F(RuntimeToolCallAnswers, ACancelledRunSendsNothing) {
  // The run is cancelled before any call names it, and the registry must remember that. The call
  // then passes the id with blanks around it, so it has to be trimmed before the look-up.
  registry_.cancel_run("run-2");
  const Json answer = call(RuntimeToolCall{"ok_tool", std::nullopt, std::nullopt, std::nullopt, " run-2 ", std::nullopt,
                                           nullptr});
  EXPECT_EQ(answer["error"]["code"], "CANCELLED_NOT_STARTED");
  EXPECT_EQ(answer["execution"]["outcome"], "not_started");
  EXPECT_TRUE(calls_received().empty());
}

TEST_F(RuntimeToolCallAnswers, ARuntimeKilledMidCallLeavesTheOutcomeUnknown) {
  auto pending = kiv::spawn_coroutine(
      async_.executor(),
      call_runtime_tool(sidecar_, RuntimeToolCall{"slow", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 30s,
                                                  nullptr},
                        registry_),
      asio::use_future);
  // Only once the call is recorded does the kill below strike in the middle of it.
  for (int i = 0; i < 500 && calls_received().empty(); ++i) std::this_thread::sleep_for(10ms);
  ::kill(static_cast<pid_t>(*runtime_status_snapshot(*sidecar_).pid), SIGKILL);
  const Json answer = pending.get();
  // Same code as for a runtime that can not be started; the classification and the outcome tell
  // the two apart.
  EXPECT_EQ(answer["error"]["code"], "RUNTIME_UNAVAILABLE");
  EXPECT_EQ(answer["error"]["classification"], "unknown_outcome");
  EXPECT_EQ(answer["execution"]["outcome"], "unknown");
}

// Arguments whose compact JSON is `bytes` long: {"text":"…"}.
Json arguments_of_bytes(std::size_t bytes) { return Json{{"text", std::string(bytes - 11, 'x')}}; }

TEST_F(RuntimeToolCallAnswers, ArgumentsPastOneMebibyteAreRefusedUnsent) {
  Json ops = Json::array();
  // One operation takes at least 42 bytes as compact JSON, so the batch is over 4 MB and far past
  // the bound.
  for (int i = 0; i < 100'000; ++i) ops.push_back(Json{{"tool", "set_property"}, {"args", {{"layer", i}}}});
  struct Case {
    const char* name;
    Json arguments;
    bool sent;
  };
  // The wrapper {"text":""} takes 11 bytes, so 1,048,565 letters give exactly the 1,048,576 bytes
  // still allowed, and one letter more is refused.
  const std::vector<Case> cases = {
      {"at the bound", arguments_of_bytes(kMaxRuntimeToolArgumentBytes), true},
      {"one byte past it", arguments_of_bytes(kMaxRuntimeToolArgumentBytes + 1), false},
      {"a batch of 100,000 operations", Json{{"ops", ops}}, false},
  };
  // Counts over all cases, because the fake's records pile up during the test; a refused case must
  // leave the number as it was.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    const Json answer = call(RuntimeToolCall{"ok_tool", std::nullopt, std::nullopt, std::nullopt, "run-big", std::nullopt,
                                             c.arguments});
    if (c.sent) {
      ++sent;
      EXPECT_EQ(answer["ok"], true) << c.name;
    } else {
      // Checked before the fields are read, since indexing a missing key of a const JSON object is
      // not allowed. The dump is cut to keep a failure readable.
      ASSERT_TRUE(answer.contains("error")) << c.name << ": " << answer.dump().substr(0, 200);
      EXPECT_EQ(answer["error"]["code"], "INVALID_TOOL_ARGUMENTS") << c.name;
      EXPECT_EQ(answer["error"]["classification"], "recoverable") << c.name;
      EXPECT_EQ(answer["execution"]["outcome"], "not_started") << c.name;
      // The reported size must be that of the compact dump, the same measure the bound applies to.
      const std::size_t bytes = c.arguments.dump().size();
      EXPECT_EQ(answer["error"]["details"]["argumentBytes"], bytes) << c.name;
      EXPECT_EQ(answer["error"]["message"], "The arguments are " + std::to_string(bytes) +
                                                " bytes of JSON, more than the 1048576 bytes one call may send to Kiv "
                                                "Runtime; nothing was sent.")
          << c.name;
    }
    EXPECT_EQ(calls_received().size(), sent) << c.name;
    // The run id is the same for all cases, so both a sent and a refused call have to take it off
    // the registry.
    EXPECT_FALSE(registry_.is_active("run-big")) << c.name;
  }
}

class RuntimeToolCallDeafRuntime : public RuntimeToolCallTest {
 protected:
  RuntimeToolCallDeafRuntime()
      : RuntimeToolCallTest(Json{{"keepAlive", true}, {"tools", {{"ok_tool", {{"structured", {{"ok", true}, {"data", 1}}}}}}}}) {
    // Replaces the sidecar of the base fixture, which has not started anything yet, with one whose
    // health check gives up after 500 ms. The base destructor then shuts down the new one.
    auto config = fast_config();
    config.health_deadline = 500ms;
    shutdown_runtime_sidecar(*sidecar_);
    sidecar_ = testing::fake_runtime_sidecar(fake_, config);
  }
  // Waits on the status watch until it names the `starts`-th runtime running, or 10 s pass;
  // answers the status last seen.
  RuntimeStatus wait_running(std::uint64_t starts) {
    return async_.run(running_status(sidecar_->status_sender.subscribe(), starts, async_.executor()));
  }
  // Static, with its parameters by value, so the coroutine frame owns the receiver and does not
  // depend on the fixture object.
  static asio::awaitable<RuntimeStatus> running_status(RuntimeStatusReceiver receiver, std::uint64_t starts,
                                                       asio::any_io_executor executor) {
    using namespace asio::experimental::awaitable_operators;
    // Set once before the loop, so the 10 s cover the whole wait and not each change of status.
    asio::steady_timer bound(executor);
    bound.expires_after(10s);
    for (;;) {
      // Marks the status as seen before waiting, so a change published after this copy still wakes
      // the wait below.
      RuntimeStatus status = receiver.copy_and_mark_seen();
      // Accepts a later start too, in case the wanted one was already replaced; callers compare
      // the exact count themselves.
      if (status.phase == RuntimePhase::Running && status.starts >= starts) co_return status;
      // Whichever finishes first cancels the other. Index 1 is the timer, and a false result from
      // `changed()` also ends the wait.
      auto raced = co_await (receiver.changed() || bound.async_wait(asio::use_awaitable));
      if (raced.index() == 1 || !std::get<0>(raced)) co_return receiver.copy_and_mark_seen();
    }
  }
};

TEST_F(RuntimeToolCallDeafRuntime, ACallToARuntimeThatStoppedReadingRestartsItAndTheNextCallWorks) {
  start_runtime();
  // Taken before the restart, to tell the new process from the old one and to check that the old
  // one is gone.
  const auto first_pid = *runtime_status_snapshot(*sidecar_).pid;
  ASSERT_TRUE(testing::wedge_runtime_input(async_, *current_runtime_client(*sidecar_)));
  const Json lost = call(RuntimeToolCall{"ok_tool", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200ms, nullptr});
  ASSERT_TRUE(lost.contains("error")) << lost.dump();
  EXPECT_EQ(lost["error"]["code"], "AE_OUTCOME_UNKNOWN");
  // The missed deadline of 200 + 100 = 300 ms leads to a health check, which fails on the stuck
  // runtime. Its finding is added to the message, and `runtimeRestarted` marks it in the details.
  EXPECT_EQ(lost["error"]["message"], "Kiv Runtime did not answer within 300 ms. Kiv Runtime stopped answering and was restarted.");
  EXPECT_EQ(lost["error"]["details"], (Json{{"deadlineMs", 300}, {"runtimeRestarted", true}, {"source", "kiv-desktop"}}));
  EXPECT_EQ(lost["execution"]["outcome"], "unknown");

  // The next call has only 200 ms, so the replacement must be running before it is made.
  const auto status = wait_running(2);
  ASSERT_EQ(status.phase, RuntimePhase::Running) << status.last_error.value_or("");
  EXPECT_EQ(status.starts, 2u);
  EXPECT_NE(*status.pid, first_pid);
  EXPECT_TRUE(testing::wait_process_gone(first_pid, 5000));
  const Json answer = call(RuntimeToolCall{"ok_tool", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200ms, nullptr});
  EXPECT_EQ(answer, (Json{{"data", 1}, {"ok", true}, {"toolName", "ok_tool"}}));
}

TEST_F(RuntimeToolCallDeafRuntime, AWriteThatARuntimeNoLongerReadsEndsWithTheRestart) {
  start_runtime();
  ASSERT_TRUE(testing::wedge_runtime_input(async_, *current_runtime_client(*sidecar_)));
  // Far more than the pipe holds, within the argument bound: the write can not complete.
  auto pending = kiv::spawn_coroutine(
      async_.executor(),
      call_runtime_tool(sidecar_, RuntimeToolCall{"ok_tool", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200ms,
                                                  arguments_of_bytes(900'000)},
                        registry_),
      asio::use_future);
  // Bounds a call that would otherwise never end; the answer comes well within it.
  ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
  const Json lost = pending.get();
  ASSERT_TRUE(lost.contains("error")) << lost.dump();
  // The code differs from the test above, where the request was written and only the answer was
  // missing. Here the restart breaks off the write itself; the outcome still counts as unknown.
  EXPECT_EQ(lost["error"]["code"], "RUNTIME_UNAVAILABLE");
  EXPECT_EQ(lost["error"]["message"], "Kiv Runtime is unavailable: Kiv Runtime stopped answering and was restarted.");
  EXPECT_EQ(lost["execution"]["outcome"], "unknown");
  const auto status = wait_running(2);
  ASSERT_EQ(status.starts, 2u) << status.last_error.value_or("");
  const Json answer = call(RuntimeToolCall{"ok_tool", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200ms, nullptr});
  EXPECT_EQ(answer, (Json{{"data", 1}, {"ok", true}, {"toolName", "ok_tool"}}));
}

TEST(RuntimeToolCallUnavailable, ARuntimeThatNeverStartsGivesNotStarted) {
  auto& async = AsyncRuntime::shared();
  RunRegistry registry;
  // Captures nothing, so it depends on no local of the test while the supervisor winds down on the
  // shared executor.
  auto sidecar = new_runtime_sidecar([] { return std::expected<std::shared_ptr<McpClient>, std::string>(
                                          std::unexpected(std::string("node is missing"))); },
                                     fast_config(), async.executor());
  const Json answer = async.run(call_runtime_tool(
      sidecar, RuntimeToolCall{"t", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr},
      registry));
  EXPECT_EQ(answer["error"]["code"], "RUNTIME_UNAVAILABLE");
  // The launcher's own error text is passed on to the caller instead of a plain time-out.
  EXPECT_EQ(answer["error"]["message"], "Kiv Runtime is unavailable: node is missing");
  // No client ever existed, so nothing can have been sent and the failure is classed as
  // recoverable.
  EXPECT_EQ(answer["execution"]["outcome"], "not_started");
  EXPECT_EQ(answer["error"]["classification"], "recoverable");
  shutdown_runtime_sidecar(*sidecar);
}

}  // namespace
}  // namespace kiv
