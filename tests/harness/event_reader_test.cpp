/*
 * Follows what the sidecar writes, from the raw line to the log, the page or a reply. Each
 * SidecarTest case picks a behaviour of the fake sidecar, starts it with warmup, opens session s1
 * and waits for a marker event or log entry before it checks anything. The checks then compare
 * three records: log entries, events that reached the shell, and commands the sidecar received
 * back. The closing tests call the functions that build replies and activity events directly, with
 * no process.
 */
#include "harness/event_reader.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>

#include "base/unicode.hpp"
#include "harness/host_request_reply.hpp"
#include "sidecar_fixture.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::SidecarTest;
using testing::wait_until;

// A missing member counts as an empty string, so events without a session or type simply do not
// match instead of throwing.
bool has_type(const Json& event, const std::string& session, const std::string& type) {
  return event.value("sessionId", "") == session && event.value("type", "") == type;
}

TEST_F(SidecarTest, MalformedAndOversizedLinesAreLoggedRedactedAndSkipped) {
  set_mode("garbage");
  ASSERT_TRUE(warmup().has_value());
  start_session("s1");
  // This event comes after the bad lines, so its arrival shows that the reader went on past them.
  // The long time-out allows for lines of 32 MiB.
  ASSERT_TRUE(shell_->wait_for_event([](const Json& e) { return has_type(e, "s1", "garbage.done"); }, 120s));
  std::vector<std::string> invalid;
  for (const auto& entry : log_entries()) {
    if (entry.starts_with("stdout: ")) invalid.push_back(entry);
  }
  // The entries are checked by position, so the count must be right before any index is used. An
  // entry is cut at 200 characters: the prefix takes 23, which leaves 177 for the first line's z.
  ASSERT_EQ(invalid.size(), 9u);
  // The line of exactly 32 MiB is read and judged; the longer one is skipped whole.
  EXPECT_EQ(invalid[0], "stdout: invalid event: " + std::string(200 - 23, 'z'));
  EXPECT_EQ(invalid[1], "stdout: oversized line omitted");
  EXPECT_EQ(invalid[2], "stdout: invalid event: ");
  EXPECT_EQ(invalid[3], "stdout: invalid event: this is not json");
  EXPECT_TRUE(invalid[4].find("bad.id") != std::string::npos);
  // These bytes are U+FFFD, the replacement character: bytes that are not valid UTF-8 are replaced
  // before the line is logged.
  EXPECT_TRUE(invalid[7].find("\xEF\xBF\xBD") != std::string::npos) << invalid[7];
  const std::string& secret_line = invalid[8];
  // The length is exactly 200 with [REDACTED] already in place, so the cut applies to the redacted
  // text. It is counted in characters, not bytes.
  EXPECT_EQ(scalar_count(secret_line), 200u);
  EXPECT_TRUE(secret_line.starts_with("stdout: invalid event: not json Bearer [REDACTED] yyy")) << secret_line;
  for (const auto& entry : log_entries()) EXPECT_EQ(entry.find("garbage-bearer-secret"), std::string::npos);
}

TEST_F(SidecarTest, SecretsOnTheErrorStreamNeverReachTheDisk) {
  set_mode("echo,stderr-secrets");
  ASSERT_TRUE(warmup("tok-secret-1").has_value());
  start_session("s1", Json{{"sessionToken", "tok-secret-1"}});
  ASSERT_TRUE(wait_until([&] {
    return count_entries([](const std::string& e) { return e.find(" stderr: ") != std::string::npos; }) >= 3;
  }));
  // The raw file is read instead of the parsed entries, so a secret anywhere in it would be found.
  // The wait above matters: an empty log would pass the loop without proving anything.
  std::ifstream in(log_path(), std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* secret : {"tok-secret-1", "fake-bearer-secret", "sk-fakeapikey123", "fakeheadersecret"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // Shows that the line was logged with its token replaced, not dropped.
  EXPECT_NE(log.find("stderr: token [REDACTED]"), std::string::npos) << log;
}

TEST_F(SidecarTest, EventsOfAnOlderGenerationNeverReachThePage) {
  set_mode("echo,stale");
  ASSERT_TRUE(warmup().has_value());
  start_session("s1");
  ASSERT_TRUE(send(Json{{"type", "turn.send"}, {"sessionId", "s1"}, {"runId", "r1"}, {"prompt", "hi"}, {"model", "m"},
                        {"images", Json::array()}, {"videoAttached", false}})
                  .has_value());
  ASSERT_TRUE(shell_->wait_for_event([](const Json& e) { return has_type(e, "s1", "turn.completed"); }));
  // The turn has completed, so its events are in. Each one shown must carry this generation, and
  // the two deltas counted below show that current events are not lost along with the stale ones.
  const auto current = supervisor_->host.sessions.at("s1").generation;
  std::size_t deltas = 0;
  for (const auto& event : shell_->harness_events()) {
    EXPECT_EQ(event["generation"], current) << event.dump();
    deltas += has_type(event, "s1", "assistant.delta") ? 1 : 0;
  }
  EXPECT_EQ(deltas, 2u);
}

TEST_F(SidecarTest, StalledChildKilledMidLineEndsWithItsLastLineProcessed) {
  set_mode("stall");
  ASSERT_TRUE(warmup().has_value());
  start_session("s1");
  ASSERT_TRUE(shell_->wait_for_event([](const Json& e) { return has_type(e, "s1", "stall.before"); }));
  ::kill(-child_pid(), SIGKILL);
  // The killed child never finished its line with a newline. The end of the stream has to close
  // it, so the fragment is judged like any other line and logged once as invalid.
  ASSERT_TRUE(wait_until([&] {
    return count_entries([](const std::string& e) { return e == R"(stdout: invalid event: {"sessionId":"s1","type":"half)"; }) == 1;
  }));
  // The restart count is accepted too, since a poll may come after a new child has started and the
  // error is no longer shown.
  EXPECT_TRUE(wait_until([&] { return status().last_error == "SDK sidecar exited" || status().restarts > 0; }));
}

TEST_F(SidecarTest, TimedStartWritesOneTimingLine) {
  ASSERT_TRUE(warmup().has_value());
  {
    std::lock_guard lock(supervisor_->start_timings_mutex);
    // Setting the start 1500 ms back gives the test a lower bound for ms without sleeping. The
    // second member is left empty, and sinceSendMs is then expected to equal ms.
    supervisor_->start_timings["s1"] = {std::chrono::steady_clock::now() - 1500ms, std::nullopt};
  }
  start_session("s1");
  ASSERT_TRUE(send(Json{{"type", "session.start"}, {"config", {{"sessionId", "s1"}}}}).has_value());
  // A timing line is written before its ready event reaches the page: once the second start's
  // ready is there, a second line would be too.
  ASSERT_TRUE(shell_->wait_for_events(
      [](const Json& e) { return e.value("sessionId", "") == "s1" && e.value("type", "") == "session.ready"; }, 2));
  std::vector<std::string> lines;
  for (const auto& entry : log_entries()) {
    if (entry.starts_with("KIV_PERF_TURN ")) lines.push_back(entry);
  }
  // Two starts became ready but only the first had a timing entry, so a second line would mean the
  // entry had been used again.
  ASSERT_EQ(lines.size(), 1u);
  const Json timing = Json::parse(lines[0].substr(std::string("KIV_PERF_TURN ").size()));
  EXPECT_EQ(timing["phase"], "host.ready");
  EXPECT_GE(timing["ms"].get<std::uint64_t>(), 1500u);
  EXPECT_EQ(timing["sinceSendMs"], timing["ms"]);
  // The object must open with ms right after the prefix. Parsing alone would not show a change in
  // the order of the keys.
  EXPECT_EQ(lines[0].find(R"({"ms":)"), std::string("KIV_PERF_TURN ").size());
}

TEST_F(SidecarTest, HostSessionAcknowledgesStateAndAnswersHostRequests) {
  int executed = 0;
  // The executor must be registered before the turn is sent, as the tool request comes during the
  // turn. It returns the request ID, which ties the output in the reply to the request that caused
  // it.
  app_.manage(std::make_shared<HostRequestExecutor>(HostRequestExecutor{
      [&](AppHandle, Json event, Json config) -> asio::awaitable<HostRequestOutcome> {
        executed += 1;
        EXPECT_EQ(config.value("toolExecution", ""), "host");
        co_return Json{{"ok", true}, {"echo", event["payload"]["requestId"]}};
      }}));
  set_mode("tool");
  ASSERT_TRUE(warmup().has_value());
  start_session("s1", Json{{"toolExecution", "host"}});
  ASSERT_TRUE(send(Json{{"type", "turn.send"}, {"sessionId", "s1"}, {"runId", "r1"}, {"prompt", "core"}, {"model", "m"},
                        {"images", Json::array()}, {"videoAttached", false}})
                  .has_value());
  ASSERT_TRUE(shell_->wait_for_event([](const Json& e) { return has_type(e, "s1", "turn.completed"); }));

  // Read from the commands the sidecar recorded, so this checks what was really delivered. The
  // state gets an acknowledgement with its revision, and the tool request gets the executor's
  // output.
  std::vector<Json> acks;
  std::vector<Json> results;
  for (const auto& command : recorded_commands()) {
    if (command["type"] == "session.state.ack") acks.push_back(command);
    if (command["type"] == "tool.result") results.push_back(command);
  }
  const auto generation = supervisor_->host.sessions.at("s1").generation;
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0], (Json{{"generation", generation}, {"revision", 1}, {"sessionId", "s1"}, {"type", "session.state.ack"}}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (Json{{"generation", generation},
                              {"hostResult", true},
                              {"output", {{"echo", "r1-tool-0"}, {"ok", true}}},
                              {"rebaseBackground", nullptr},
                              {"requestId", "r1-tool-0"},
                              {"sessionId", "s1"},
                              {"type", "tool.result"}}));
  EXPECT_EQ(executed, 1);
  std::size_t activities = 0;
  // The state and the tool request are meant for the host alone. The page gets neither, only one
  // activity event in place of each.
  for (const auto& event : shell_->harness_events()) {
    EXPECT_FALSE(has_type(event, "s1", "session.state"));
    EXPECT_FALSE(has_type(event, "s1", "tool.invoke"));
    activities += event.value("type", "") == "activity" ? 1 : 0;
  }
  EXPECT_EQ(activities, 2u);  // one for the state, one for the request
}

TEST_F(SidecarTest, WithoutAnExecutorTheSidecarGetsTheFailureOutput) {
  set_mode("tool");
  ASSERT_TRUE(warmup().has_value());
  start_session("s1", Json{{"toolExecution", "host"}});
  ASSERT_TRUE(send(Json{{"type", "turn.send"}, {"sessionId", "s1"}, {"runId", "r1"}, {"prompt", "server"},
                        {"model", "m"}, {"images", Json::array()}, {"videoAttached", false}})
                  .has_value());
  ASSERT_TRUE(shell_->wait_for_event([](const Json& e) { return has_type(e, "s1", "turn.completed"); }));
  // No executor is registered in this test. The sidecar must still get a tool.result, and its
  // output says that the outcome is unknown.
  Json output;
  for (const auto& command : recorded_commands()) {
    if (command["type"] == "tool.result") output = command["output"];
  }
  EXPECT_EQ(output, host_failure_output("not implemented: execute_host_request"));
  EXPECT_EQ(output.dump(),
            R"({"error":{"code":"HOST_EXECUTION_FAILED","hint":"Read back current state before retrying.","message":"not implemented: execute_host_request"},"execution":{"outcome":"unknown"},"ok":false})");
}

TEST(HostReplyLine, ControlsAndToolRequestsAreAnsweredInTheirOwnForm) {
  const Json control = {{"type", "host.control"}, {"sessionId", "s"}, {"generation", 3},
                        {"payload", {{"kind", "billing.register"}, {"controlId", "c1"}}}};
  // A control is answered by controlId and has neither hostResult nor rebaseBackground, which
  // belong to tool results.
  EXPECT_EQ(build_host_reply_line(control, Json{{"ok", true}}),
            (Json{{"controlId", "c1"}, {"generation", 3}, {"output", {{"ok", true}}}, {"sessionId", "s"},
                  {"type", "host.control.result"}}));
  const Json request = {{"type", "tool.invoke"}, {"sessionId", "s"}, {"payload", {{"requestId", "q"}, {"background", true}}}};
  // The request has no generation, so the reply carries null instead of leaving the member out.
  // rebaseBackground repeats the payload's background value, and a null output is passed on as it
  // is.
  EXPECT_EQ(build_host_reply_line(request, nullptr),
            (Json{{"generation", nullptr}, {"hostResult", true}, {"output", nullptr}, {"rebaseBackground", true},
                  {"requestId", "q"}, {"sessionId", "s"}, {"type", "tool.result"}}));
}

TEST(HostActivity, CopiesTheFourMembersOrNull) {
  // generation, runId, sequence and sessionId come from the source event, with null for the two it
  // lacks. Its type and payload are not copied: x becomes activity, and the payload says only that
  // the host is at work.
  EXPECT_EQ(build_host_activity_event(Json{{"sessionId", "s"}, {"sequence", 7}, {"type", "x"}, {"payload", Json::object()}}),
            (Json{{"generation", nullptr}, {"payload", {{"phase", "host"}}}, {"runId", nullptr}, {"sequence", 7},
                  {"sessionId", "s"}, {"type", "activity"}}));
  EXPECT_TRUE(is_run_id_of_event(Json{{"runId", "r"}}, "r"));
  // A null or missing runId matches no run, and neither may throw.
  EXPECT_FALSE(is_run_id_of_event(Json{{"runId", nullptr}}, "r"));
  EXPECT_FALSE(is_run_id_of_event(Json::object(), "r"));
}

}  // namespace
}  // namespace kiv
