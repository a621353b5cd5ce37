/*
 * Runs the page commands by name through the registry and checks two sides of a call: the text it
 * answers and the lines that reach the fake sidecar. The line tests open session "s" with start(),
 * then call take_lines() to drop the start line, so a later take holds the lines of the call under
 * test. Where a test looks past both sides, it reads the supervisor's host state, run registry or
 * start timings. Shutting the sidecar down inside a test makes the next write fail, which shows
 * what a command has already changed, or cleaned up, by then.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/session_commands.hpp"
#include "harness_command_fixture.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

using HarnessCommands = testing::HarnessCommandTest;

// The two refused calls share the log with the good start. Since the take below finds exactly one
// line, they also prove that a refused config is not written.
TEST_F(HarnessCommands, StartSessionWritesResolvedFoldersAndGeneration) {
  EXPECT_EQ(outcome("harness_start_session", {{"config", Json::array()}}), "Invalid harness config");
  EXPECT_EQ(outcome("harness_start_session", {{"config", {{"sessionId", std::string(201, 'a')}}}}),
            "Invalid harness session ID");
  // Both folders are sent with values the command must replace, while "extra" is a key it does not
  // know and has to pass on unchanged.
  start({{"systemRoot", "mine"}, {"projectRoot", "mine"}, {"toolExecution", "host"}, {"extra", 1}});
  const auto written = take_lines();
  ASSERT_EQ(written.size(), 1U);
  const Json& config = written[0]["config"];
  EXPECT_EQ(written[0]["type"], "session.start");
  EXPECT_EQ(written[0]["generation"], 1);
  // The generation is written twice, on the line itself and inside its config, and the two must
  // agree.
  EXPECT_EQ(config["generation"], 1);
  EXPECT_EQ(config["extra"], 1);
  EXPECT_EQ(config["systemRoot"], (home_.root() / "home/.kiv-files").string());
  EXPECT_NE(config["projectRoot"], "mine");
  // The replaced project folder has to exist on disk by the time the call returns, not just be
  // named in the line.
  EXPECT_TRUE(fs::is_directory(config["projectRoot"].get<std::string>()));
  EXPECT_EQ(state().host.trace_dir, home_.root() / "home/.kiv-files/cache/traces");

  shutdown_harness_sidecar(state());
  // perfBaseline is on so that this start would be due a timing. Without it the empty map checked
  // next would prove nothing about the cleanup.
  EXPECT_EQ(outcome("harness_start_session", {{"config", {{"sessionId", "s"}, {"perfBaseline", true}}}}),
            "Harness sidecar is stopped");
  EXPECT_TRUE(state().start_timings.empty()) << "a failed start leaves no timing";
}

// A timing is recorded when the config holds the boolean true or the environment variable is
// exactly "1"; either one is enough.
TEST_F(HarnessCommands, StartTimingSwitches) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    Json config;
    const char* env;
    bool recorded;
    std::optional<std::uint64_t> perf_started;
  };
  // The second row has false in the config but "1" in the environment, and still records. Text
  // "true" counts in neither place, and " 1" is not trimmed. The last two rows show that a start
  // time of 1.5 or -4 is dropped on its own: the timing is still recorded, without
  // perf_started_at_ms.
  const std::vector<Case> cases = {
      {{{"perfBaseline", true}, {"perfStartedAtMs", 12}}, nullptr, true, 12},
      {{{"perfBaseline", false}}, "1", true, std::nullopt},
      {{{"perfBaseline", "true"}}, "true", false, std::nullopt},
      {Json::object(), " 1", false, std::nullopt},
      {{{"perfBaseline", true}, {"perfStartedAtMs", 1.5}}, nullptr, true, std::nullopt},
      {{{"perfBaseline", true}, {"perfStartedAtMs", -4}}, nullptr, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // The variable belongs to the whole process, so it is cleared straight after the call.
    // Otherwise the "1" of one row would switch on the rows after it.
    if (c.env) setenv("KIV_PERF_BASELINE", c.env, 1);
    const auto timing = start_timing_for(c.config, now);
    unsetenv("KIV_PERF_BASELINE");
    EXPECT_EQ(timing.has_value(), c.recorded) << c.config.dump();
    if (timing) {
      EXPECT_EQ(timing->perf_started_at_ms, c.perf_started) << c.config.dump();
    }
  }
}

// One session serves the whole table, so the rows run in order and the generation stays 1
// throughout.
TEST_F(HarnessCommands, CallsAndTheLinesTheyWrite) {
  start();
  // Drops the session.start line, which would otherwise be counted as the first row's output.
  take_lines();
  struct Case {
    const char* name;
    Json args;
    std::string outcome;
    Json line;  // null: nothing written
  };
  // One character over the longest accepted ID. A control ID of 200 characters gets as far as the
  // pending lookup and is answered "no longer pending", while this one is refused as invalid.
  const std::string long_id(201, 'a');
  // Rows with two faults fix the order of the checks: run ID "r.1" with message ID "a b" answers
  // for the run, and an empty pendingQuestion answers before the overlong session ID does. A null
  // sessionToken, pendingQuestion or tools counts as absent and leaves no key in the line, but an
  // empty or blank token is refused. A prompt is tested for blankness, U+3000 included, yet
  // written untrimmed, as " hi " shows. Missing images and videoAttached are filled in as an empty
  // array and false.
  const std::vector<Case> cases = {
      {"harness_prepare_turn", {{"sessionId", "s"}}, "null",
       {{"generation", 1}, {"sessionId", "s"}, {"type", "session.prepare"}}},
      {"harness_prepare_turn", {{"sessionId", "s"}, {"sessionToken", nullptr}}, "null",
       {{"generation", 1}, {"sessionId", "s"}, {"type", "session.prepare"}}},
      {"harness_prepare_turn", {{"sessionId", "s"}, {"sessionToken", " \t"}}, "Invalid harness session token", nullptr},
      {"harness_prepare_turn", {{"sessionId", "s"}, {"sessionToken", ""}}, "Invalid harness session token", nullptr},
      {"harness_prepare_turn", {{"sessionId", "a b"}}, "Invalid harness session ID", nullptr},
      {"harness_select_session", {{"sessionId", "s"}}, "null",
       {{"generation", 1}, {"sessionId", "s"}, {"type", "session.select"}}},
      {"harness_send_turn", {{"sessionId", "s"}, {"runId", "run1"}, {"prompt", " hi "}, {"model", ""}}, "null",
       {{"generation", 1}, {"images", Json::array()}, {"model", ""}, {"prompt", " hi "}, {"runId", "run1"},
        {"sessionId", "s"}, {"type", "turn.send"}, {"videoAttached", false}}},
      {"harness_send_turn", {{"sessionId", "s"}, {"runId", "run1"}, {"prompt", " \n\u3000"}, {"model", "m"}},
       "Invalid harness turn", nullptr},
      {"harness_send_turn", {{"sessionId", "s"}, {"runId", std::string(201, 'r')}, {"prompt", "p"}, {"model", "m"}},
       "Invalid harness turn", nullptr},
      {"harness_inject", {{"sessionId", "s"}, {"runId", "run1"}, {"messageId", "a b"}, {"prompt", "p"}},
       "Invalid injected message ID", nullptr},
      {"harness_inject", {{"sessionId", "s"}, {"runId", "r.1"}, {"messageId", "a b"}, {"prompt", "p"}},
       "Invalid harness turn", nullptr},
      {"harness_inject",
       {{"sessionId", "s"}, {"runId", "run1"}, {"messageId", "m1"}, {"prompt", "p"}, {"images", "x"},
        {"videoAttached", true}},
       "null",
       {{"generation", 1}, {"images", "x"}, {"messageId", "m1"}, {"prompt", "p"}, {"runId", "run1"},
        {"sessionId", "s"}, {"type", "turn.inject"}, {"videoAttached", true}}},
      {"harness_answer", {{"sessionId", "s"}, {"requestId", "nope"}, {"answer", "x"}}, "Unknown harness question",
       nullptr},
      {"harness_tool_result", {{"sessionId", "s"}, {"requestId", "r"}, {"output", 1}, {"pendingQuestion", nullptr},
                               {"tools", nullptr}},
       "null",
       {{"generation", 1}, {"output", 1}, {"requestId", "r"}, {"sessionId", "s"}, {"type", "tool.result"}}},
      {"harness_tool_result", {{"sessionId", "s"}, {"requestId", "r"}, {"output", 1}, {"tools", {1}}}, "null",
       {{"generation", 1}, {"output", 1}, {"requestId", "r"}, {"sessionId", "s"}, {"tools", {1}},
        {"type", "tool.result"}}},
      {"harness_tool_result", {{"sessionId", "s"}, {"requestId", "r"}, {"output", 1}, {"pendingQuestion", {1}}},
       "Invalid plan wait", nullptr},
      {"harness_tool_result",
       {{"sessionId", long_id}, {"requestId", "r"}, {"output", 1}, {"pendingQuestion", Json::object()}},
       "Invalid plan wait", nullptr},
      {"harness_tool_result", {{"sessionId", "s"}, {"requestId", "r"}, {"output", 1}, {"pendingQuestion", {{"q", 1}}}},
       "Unknown harness request", nullptr},
      {"harness_control_result", {{"sessionId", "s"}, {"generation", 1}, {"controlId", "gone"}, {"output", 1}},
       "Host control no longer pending", nullptr},
      {"harness_control_result",
       {{"sessionId", "s"}, {"generation", 1}, {"controlId", std::string(200, 'c')}, {"output", 1}},
       "Host control no longer pending", nullptr},
      {"harness_control_result", {{"sessionId", "s"}, {"generation", 1}, {"controlId", long_id}, {"output", 1}},
       "Invalid host control ID", nullptr},
      {"harness_client_tool_result",
       {{"sessionId", "s"}, {"generation", 1}, {"requestId", "a.b"}, {"claimEpoch", 1}, {"phase", "answer"},
        {"output", 1}},
       "Invalid client tool request", nullptr},
      {"harness_snapshot", {{"sessionId", "unknown"}}, "null", nullptr},
      {"harness_snapshot", {{"sessionId", "a.b"}}, "Invalid harness session ID", nullptr},
      {"harness_claim_client_tool",
       {{"sessionId", "s"}, {"generation", 1}, {"requestId", "r"}, {"clientInstanceId", "a b"}},
       "Invalid harness client request", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.name, c.args), c.outcome) << c.name << " " << c.args.dump();
    // Taken after refused calls too, so that a line written by mistake is blamed on its own row
    // and not on the next one.
    const auto written = take_lines();
    if (c.line.is_null()) {
      EXPECT_TRUE(written.empty()) << c.name << " " << c.args.dump();
    } else {
      ASSERT_EQ(written.size(), 1U) << c.name << " " << c.args.dump();
      // Compares the whole object, so an unexpected extra key fails the row just as a wrong value
      // does.
      EXPECT_EQ(written[0], c.line) << c.name << " " << c.args.dump();
    }
  }
}

// The session is live and the other arguments are well formed, which leaves the generation as the
// reason for the refusal.
TEST_F(HarnessCommands, GenerationMustBeAnUnsignedInteger) {
  start();
  for (const Json& generation : {Json(-1), Json(1.5)}) {
    for (const char* name : {"harness_claim_client_tool", "harness_begin_client_tool", "harness_abandon_client_tool"}) {
      const std::string text = outcome(name, {{"sessionId", "s"}, {"generation", generation}, {"requestId", "r"},
                                              {"clientInstanceId", "c"}, {"claimEpoch", 1}});
      // Checks the text up to the colon, which names both the argument and the command. The detail
      // after it differs between -1 and 1.5 and is left open.
      EXPECT_TRUE(text.starts_with("invalid args `generation` for command `" + std::string(name) + "`: "))
          << name << " " << text;
    }
  }
}

// Covers two ways a turn ends early: a cancel that reaches the sidecar, and a close whose write
// fails.
TEST_F(HarnessCommands, CloseAndCancelEndTurnsAndCancelRuns) {
  start();
  ASSERT_EQ(outcome("harness_send_turn", {{"sessionId", "s"}, {"runId", "run1"}, {"prompt", "hold"}, {"model", "m"}}),
            "null");
  // Registered under the turn's own run ID, so cancelling the turn has a live run to stop.
  const RunRegistration live = state().runs->register_run("run1", RunKind::RuntimeCall);
  // This run has no tie to the turn. It is reached through the host control below, which names
  // "ctl" as its cancellationRunId.
  const RunRegistration control_run = state().runs->register_run("ctl", RunKind::CoreTool);
  {
    // The lock covers the lookup and the ingest, and is released at the closing brace before the
    // cancel command runs. The deadline of 1 << 60 lies far enough ahead that the control cannot
    // expire first.
    std::lock_guard host(state().host_mutex);
    auto& session = state().host.sessions.at("s");
    ingest_sidecar_event(state().host,
                         {{"sessionId", "s"}, {"generation", session.generation}, {"type", "host.control"},
                          {"payload", {{"controlId", "c"}, {"cancellationRunId", "ctl"}, {"deadlineAt", 1ULL << 60}}}},
                         state().host.sidecar_epoch);
  }
  // Drops the turn.send line, so the comparison after the cancel sees what the cancel wrote and
  // nothing older.
  take_lines();
  ASSERT_EQ(outcome("harness_cancel", {{"sessionId", "s"}}), "null");
  EXPECT_TRUE(live.is_cancelled());
  EXPECT_TRUE(control_run.is_cancelled());
  // One line covers both cancelled runs; the control's run is stopped on the host without a line
  // of its own.
  EXPECT_EQ(take_lines(), (std::vector<Json>{{{"generation", 1}, {"sessionId", "s"}, {"type", "turn.cancel"}}}));
  EXPECT_EQ(state().host.sessions.at("s").status, "cancelled");

  ASSERT_EQ(outcome("harness_send_turn", {{"sessionId", "s"}, {"runId", "run2"}, {"prompt", "hold"}, {"model", "m"}}),
            "null");
  const RunRegistration second = state().runs->register_run("run2", RunKind::RuntimeCall);
  // Stopping the sidecar first forces the close to fail at its write, with a turn still active.
  shutdown_harness_sidecar(state());
  EXPECT_EQ(outcome("harness_close_session", {{"sessionId", "s"}}), "Harness sidecar is unavailable");
  EXPECT_TRUE(second.is_cancelled()) << "the close ends the turn before the write";
  // The session is marked closed although the caller got an error, and its record stays in the
  // map, since at() would throw otherwise.
  EXPECT_EQ(state().host.sessions.at("s").status, "closed");
}

}  // namespace
}  // namespace kiv
