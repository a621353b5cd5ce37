/*
 * Covers what happens to a command between the caller and the sidecar: validation, the exact text
 * written, and what a failed or blocked write leaves behind. The validation table needs no
 * process, and one test changes the host state directly with no sidecar up. The other two set a
 * mode for the fake sidecar, call warmup, open a session and send turns, then look at the lines
 * the fake recorded or the events the shell received.
 */
#include "harness/command_writer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "harness/host_outgoing.hpp"
#include "sidecar_fixture.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::SidecarTest;
using testing::wait_until;

// Holds what a turn needs to pass validation, but no generation, which the host adds later. A
// caller that predicts the size of the written line must add that member itself.
Json turn(const std::string& session, const std::string& run, std::string prompt) {
  return Json{{"type", "turn.send"}, {"sessionId", session}, {"runId", run},       {"prompt", std::move(prompt)},
              {"model", "m"},        {"images", Json::array()}, {"videoAttached", false}};
}

// The session ID is judged before the type: the same unknown type gives the ID error with a blank
// ID and the unknown-command error with a valid one. An error of nullopt means the command is
// accepted.
TEST(CommandValidation, RulesApplyInOrder) {
  const std::string long_id(200, 'a');
  struct Case {
    const char* name;
    Json command;
    std::optional<std::string> error;
  };
  // For session.start the ID is read from config, so a top-level sessionId of s does not help. A
  // missing sessionToken passes while a null or blank one is refused: absent and null are
  // different here.
  const Case cases[] = {
      {"unknown type, blank session", {{"type", "nope"}, {"sessionId", " "}}, "Invalid harness session ID"},
      {"unknown type, valid session", {{"type", "nope"}, {"sessionId", "s"}}, "Unknown harness command"},
      {"200-character id", {{"type", "session.select"}, {"sessionId", long_id}}, std::nullopt},
      {"201-character id", {{"type", "session.select"}, {"sessionId", long_id + "a"}}, "Invalid harness session ID"},
      {"empty id", {{"type", "session.select"}, {"sessionId", ""}}, "Invalid harness session ID"},
      {"id with a full stop", {{"type", "session.select"}, {"sessionId", "a.b"}}, "Invalid harness session ID"},
      {"start without config", {{"type", "session.start"}, {"sessionId", "s"}}, "Invalid harness session ID"},
      {"start with config", {{"type", "session.start"}, {"config", {{"sessionId", "s"}}}}, std::nullopt},
      {"blank prompt", turn("s", "r", " \n\t"), "Invalid harness turn"},
      {"turn without run", {{"type", "turn.send"}, {"sessionId", "s"}, {"prompt", "p"}}, "Invalid harness turn"},
      {"inject without message id", {{"type", "turn.inject"}, {"sessionId", "s"}, {"runId", "r"}, {"prompt", "p"}},
       "Invalid injected message ID"},
      {"prepare without token", {{"type", "session.prepare"}, {"sessionId", "s"}}, std::nullopt},
      {"prepare with blank token", {{"type", "session.prepare"}, {"sessionId", "s"}, {"sessionToken", "  "}},
       "Invalid harness session token"},
      {"prepare with null token", {{"type", "session.prepare"}, {"sessionId", "s"}, {"sessionToken", nullptr}},
       "Invalid harness session token"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_harness_command(c.command), c.error) << c.name;
}

TEST_F(SidecarTest, LinesAreCompactKeyOrderedAndBoundedBy32MiB) {
  supervisor_->host.trace_dir = dir_.path() / "traces";
  // A harness that only reads: an echo of a 32 MiB prompt would time the reader, not the writer.
  const auto no_events = dir_.path() / "no-events.json";
  std::ofstream(no_events) << "[]";
  env_.set("KIV_FAKE_SIDECAR_SCRIPT", no_events.string());
  set_mode("script");
  ASSERT_TRUE(warmup().has_value());
  start_session("s1");
  ASSERT_TRUE(send(turn("s1", "r1", "hello")).has_value());
  ASSERT_TRUE(wait_until([&] { return recorded_commands().size() == 2; }));
  // The host stamps the session's generation on every command it lets through.
  const std::string generation = std::to_string(supervisor_->host.sessions.at("s1").generation);
  EXPECT_EQ(testing::read_lines(record_path())[1],
            R"({"generation":)" + generation +
                R"(,"images":[],"model":"m","prompt":"hello","runId":"r1","sessionId":"s1","type":"turn.send","videoAttached":false})");

  // A text of exactly the limit is written; one byte more is refused and recorded as failed.
  const std::size_t frame = turn("s1", "r2", "").dump().size() + (R"("generation":,)" + generation).size();
  const auto recorded_before = std::filesystem::file_size(record_path());
  // frame counts all bytes except the prompt: the JSON with an empty prompt, plus the generation
  // member, its digits and one comma. Filling the rest with p, which needs no escaping, gives a
  // line of exactly kHarnessCommandLimit bytes. The file grows by one more, the newline.
  ASSERT_TRUE(send(turn("s1", "r2", std::string(kHarnessCommandLimit - frame, 'p'))).has_value());
  ASSERT_TRUE(wait_until(
      [&] { return std::filesystem::file_size(record_path()) == recorded_before + kHarnessCommandLimit + 1; }, 300s));
  EXPECT_EQ(testing::read_lines(record_path())[2].size(), kHarnessCommandLimit);
  EXPECT_EQ(send(turn("s1", "r3", std::string(kHarnessCommandLimit - frame + 1, 'p'))).error(), kCommandTooLong);
  const auto rows = testing::read_lines(dir_.path() / "traces/s1.jsonl");
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(rows.back().find(R"("stopReason":"send_failed")"), std::string::npos) << rows.back();
  // The sidecar reads its lines in order: once a later command has reached it, the refused
  // one would have too.
  ASSERT_TRUE(send(Json{{"type", "session.start"}, {"config", {{"sessionId", "s2"}}}}).has_value());
  ASSERT_TRUE(wait_until(
      [&] { return std::filesystem::file_size(record_path()) > recorded_before + kHarnessCommandLimit + 1; }, 300s));
  const auto recorded = testing::read_lines(record_path());
  // Start of s1, turn r1, turn r2 and start of s2. A fifth line would mean that some of r3 had
  // been written.
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[2].size(), kHarnessCommandLimit);
  EXPECT_EQ(Json::parse(recorded[3])["config"]["sessionId"], "s2");
}

TEST_F(SidecarTest, CloseWhileDownStillEndsTheTurnAndCancelsItsRuns) {
  {
    // No warmup runs in this test, so the session and its turn are put into the host state
    // directly. The block ends the lock before send is called below.
    Json start = {{"type", "session.start"}, {"config", {{"sessionId", "s1"}}}};
    std::lock_guard lock(supervisor_->host_mutex);
    ASSERT_TRUE(apply_outgoing_command(supervisor_->host, start).has_value());
    Json send_turn = turn("s1", "r1", "p");
    ASSERT_TRUE(apply_outgoing_command(supervisor_->host, send_turn).has_value());
  }
  supervisor_->live_runs["s1"] = "r2";
  auto turn_run = runs_.register_run("r1", RunKind::CoreTool);
  auto live_run = runs_.register_run("r2", RunKind::CoreTool);
  // The caller gets the error because nothing can be written, yet the local clean-up must have
  // happened all the same.
  EXPECT_EQ(send(Json{{"type", "session.close"}, {"sessionId", "s1"}}).error(), kSidecarUnavailable);
  EXPECT_TRUE(turn_run.is_cancelled());
  EXPECT_TRUE(live_run.is_cancelled());
  EXPECT_TRUE(supervisor_->live_runs.empty());
  // at() would throw if the session were gone: the record stays and only its turn is cleared.
  EXPECT_FALSE(supervisor_->host.sessions.at("s1").active_turn.has_value());
}

// A sidecar that stops reading its input while it keeps writing: the blocked write holds
// only the writer lock, so events are still read and shown, the status answers, the
// shut-down ends and the write fails with the pipe's error.
TEST_F(SidecarTest, DeafSidecarBlocksOnlyTheWriters) {
  set_mode("deaf");
  ASSERT_TRUE(warmup().has_value());
  start_session("s1", Json{{"toolExecution", "host"}});
  // 8 MiB is under the command limit, so the turn is not refused for length, but it is far more
  // than a pipe normally holds, so the write cannot finish while nobody reads.
  auto blocked = std::async(std::launch::async, [this] { return send(turn("s1", "r1", std::string(8 << 20, 'p'))); });
  ASSERT_EQ(blocked.wait_for(300ms), std::future_status::timeout);

  const auto activities = [&] {
    std::size_t count = 0;
    for (const auto& event : shell_->harness_events()) count += event.value("type", "") == "activity" ? 1 : 0;
    return count;
  };
  const auto before = activities();
  EXPECT_TRUE(wait_until([&] { return activities() > before + 5; }, 10s));
  auto status_call = std::async(std::launch::async, [this] { return status(); });
  ASSERT_EQ(status_call.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(harness_phase_name(status_call.get().phase), "running");

  auto shutdown = std::async(std::launch::async, [this] { shutdown_harness_sidecar(*supervisor_); });
  ASSERT_EQ(shutdown.wait_for(30s), std::future_status::ready);
  // Checked after the shut-down because that is what ends the stuck write: once no reader holds
  // the pipe, the write fails with EPIPE, which is error 32.
  ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
  const auto result = blocked.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace kiv
