/*
 * Runs one harness session through a development host process: a completed turn, a kill of the
 * sidecar during a second turn, and a third turn on its replacement. A command's answer only says
 * that it was accepted; its effects arrive later as events, so the test checks the answer first
 * and then polls events_ until enough have come. The record file gives a second view, the commands
 * that reached the sidecar. Generations tie the steps together: each is read from an event or a
 * snapshot and compared with the one before the kill.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "devhost/dev_host_calls.hpp"
#include "devhost/dev_host_process.hpp"
#include "devhost/fake_sidecar_program.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A harness session driven the page's way through the development host, whose sidecar is
// the shared fake ("echo", with stale copies of every event and a grandchild to find it by).
class DevHostHarnessSession : public ::testing::Test {
 protected:
  // The order matters: the folder and the environment have to be complete before the host process
  // is created, and the banner is read before anything talks to the host. The event collector is
  // in place before a test body can start a session, so no session event comes too early for it.
  DevHostHarnessSession() {
    testing::lay_out_fake_sidecar_program(dir_.path(), env_);
    env_.set("KIV_FAKE_SIDECAR_MODE", "echo,stale,grandchild");
    env_.set("KIV_FAKE_SIDECAR_RECORD", record().string());
    host_ = std::make_unique<testing::DevHostProcess>(
        std::vector<std::string>{"--resource-dir", (dir_.path() / "app").string()});
    host_->read_banner();
    events_ = std::make_unique<testing::DevHostEvents>(*host_);
  }

  fs::path record() const { return dir_.path() / "record"; }

  Json invoke(const std::string& cmd, const Json& args) { return testing::invoke_command(*host_, cmd, args); }

  // The page's harness events of session s1 of one type.
  std::vector<Json> harness_events(const std::string& type) {
    std::vector<Json> found;
    for (const Json& event : events_->named("kiv-harness-event")) {
      if (event.value("sessionId", "") == "s1" && event.value("type", "") == type) found.push_back(event);
    }
    return found;
  }
  // Polls for up to about 20 seconds (800 times 25 ms). The count covers all events since the host
  // started, so a second turn waits for 2, not 1.
  bool wait_for_events(const std::string& type, std::size_t count) {
    for (int i = 0; i < 800; ++i) {
      if (harness_events(type).size() >= count) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // The commands of one type that the fake sidecar wrote to its record, one JSON object per line.
  // A record that does not exist yet gives an empty list.
  std::vector<Json> recorded(const std::string& type) {
    std::ifstream in(record());
    std::vector<Json> found;
    for (std::string line; std::getline(in, line);) {
      Json command = Json::parse(line);
      if (command.value("type", "") == type) found.push_back(command);
    }
    return found;
  }

  // The fake records only its grandchild's pid, so the sidecar is found as that process's parent.
  // Returns 0 when no usable pid shows up in about 10 seconds.
  pid_t sidecar_pid() {
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(dir_.path() / "record.grandchild");
      pid_t grandchild = 0;
      if (in >> grandchild && grandchild > 0) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The name in parentheses may itself hold spaces or parentheses, so reading starts after
        // the last one: "42 (a) b) S 17" leaves "S 17", the state and the parent.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // A parent of 1 would mean an orphan already handed to init, not a child of the sidecar.
        if (parent > 1) return parent;
      }
      std::this_thread::sleep_for(25ms);
    }
    return 0;
  }

  // A failed ASSERT here leaves only this helper, and the test goes on; the wait for session.ready
  // after each call is what stops it.
  void start_session() {
    const Json started = invoke("harness_start_session", {{"config", {{"sessionId", "s1"}}}});
    ASSERT_EQ(started, (Json{{"ok", true}, {"value", nullptr}})) << started.dump();
  }

  // Members are destroyed in reverse order: the events before the host they refer to, and the host
  // before its folders and environment.
  testing::ScopedTempHome home_;
  testing::ScopedTempDir dir_;
  testing::ScopedEnv env_;
  std::unique_ptr<testing::DevHostProcess> host_;
  std::unique_ptr<testing::DevHostEvents> events_;
};

TEST_F(DevHostHarnessSession, TurnsSurviveASidecarCrashUnderANewGeneration) {
  start_session();
  ASSERT_TRUE(wait_for_events("session.ready", 1));
  const std::uint64_t g1 = harness_events("session.ready")[0]["generation"];

  const Json turn = {{"sessionId", "s1"}, {"runId", "run1"}, {"prompt", "hello"}, {"model", "m"}};
  ASSERT_EQ(invoke("harness_send_turn", turn)["ok"], true);
  ASSERT_TRUE(wait_for_events("turn.completed", 1));
  // Two deltas, not four: a stale copy of each that got through would double the count.
  EXPECT_EQ(harness_events("assistant.delta").size(), 2U);
  ASSERT_EQ(recorded("turn.send").size(), 1U);
  // The turn was sent without a generation, so the host added the current one.
  EXPECT_EQ(recorded("turn.send")[0]["generation"], g1);
  const Json snapshot = invoke("harness_snapshot", {{"sessionId", "s1"}})["value"];
  EXPECT_EQ(snapshot["generation"], g1);
  EXPECT_EQ(snapshot["status"], "completed");
  // The snapshot has to hold the two deltas joined into one message.
  bool merged_message = false;
  for (const Json& event : snapshot["uiProjection"]) {
    merged_message |= event["type"] == "assistant.message" && event["payload"]["text"] == "echo: hello";
  }
  EXPECT_TRUE(merged_message) << snapshot["uiProjection"].dump();

  // The sidecar dies during a held turn.
  Json held = turn;
  held["runId"] = "run2";
  held["prompt"] = "hold";
  ASSERT_EQ(invoke("harness_send_turn", held)["ok"], true);
  const pid_t sidecar = sidecar_pid();
  // A negative pid signals a whole process group, but -1 would signal every process the user may
  // signal, so the pid must be above 1.
  ASSERT_GT(sidecar, 1);
  fs::remove(dir_.path() / "record.grandchild");
  ::kill(-sidecar, SIGKILL);
  ASSERT_TRUE(wait_for_events("error", 1));
  const auto errors = harness_events("error");
  EXPECT_EQ(errors[0]["payload"]["code"], "HARNESS_EXITED");
  // The error names the run that was in progress when the sidecar died.
  EXPECT_EQ(errors[0]["runId"], "run2");

  Json status;
  // The phase alone is not enough: until the host notices the death it may still say "running",
  // with restarts at 0.
  for (int i = 0; i < 400; ++i) {
    status = invoke("harness_status", Json::object())["value"];
    if (status["phase"] == "running" && status["restarts"] == 1) break;
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_EQ(status["phase"], "running") << status.dump();
  const Json after = invoke("harness_snapshot", {{"sessionId", "s1"}})["value"];
  EXPECT_EQ(after["status"], "failed");
  const std::uint64_t g2 = after["generation"];
  EXPECT_GT(g2, g1);
  EXPECT_EQ(invoke("harness_claim_client_tool",
                   {{"sessionId", "s1"}, {"generation", g1}, {"requestId", "x"}, {"clientInstanceId", "c"}}),
            (Json{{"ok", false}, {"error", "Stale harness generation"}}));

  // The same session starts again on the new sidecar and completes a turn.
  start_session();
  ASSERT_TRUE(wait_for_events("session.ready", 2));
  Json again = turn;
  again["runId"] = "run3";
  ASSERT_EQ(invoke("harness_send_turn", again)["ok"], true);
  ASSERT_TRUE(wait_for_events("turn.completed", 2));
  // The fake sent a stale copy before every event: none reached the page. The events of the
  // new sidecar came after anything the death could still send: it sent one error only.
  EXPECT_EQ(harness_events("error").size(), 1U);
  EXPECT_EQ(harness_events("session.ready").size(), 2U);
  EXPECT_EQ(harness_events("turn.completed").size(), 2U);
  // Compared with the live snapshot rather than g2, so the check holds even if starting the
  // session again raises the generation.
  EXPECT_EQ(harness_events("turn.completed").back()["generation"],
            invoke("harness_snapshot", {{"sessionId", "s1"}})["value"]["generation"]);
}

}  // namespace
}  // namespace kiv
