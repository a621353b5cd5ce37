/*
 * Checks that the development host starts its sidecar on harness_warmup, replaces it after a kill,
 * and on SIGTERM exits with status 0 and leaves no process behind. The fake's recorded grandchild
 * pid is the way in: /proc gives its parent, the sidecar, and signal 0 tells whether either
 * process still exists. The pid file outlives the process it names, so the test removes it before
 * it kills the first sidecar.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/json.hpp"
#include "devhost/dev_host_process.hpp"
#include "devhost/fake_sidecar_program.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The development host run on a temporary resource tree whose sidecar is the shared fake.
class DevHostHarness : public ::testing::Test {
 protected:
  DevHostHarness() {
    testing::lay_out_fake_sidecar_program(dir_.path(), env_);
    env_.set("KIV_FAKE_SIDECAR_MODE", "echo,grandchild");
    env_.set("KIV_FAKE_SIDECAR_RECORD", (dir_.path() / "record").string());
    host_ = std::make_unique<testing::DevHostProcess>(std::vector<std::string>{"--resource-dir", (dir_.path() / "app").string()});
    host_->read_banner();
  }

  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    httplib::Client client("127.0.0.1", host_->port);
    client.set_read_timeout(20, 0);
    auto res = client.Post("/__kiv/invoke", {{"Authorization", "Bearer " + host_->token}},
                           Json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    // A failed request is recorded here and gives a null Json, so the caller's own comparison
    // fails as well.
    EXPECT_TRUE(res);
    return res ? Json::parse(res->body) : Json();
  }

  // The pid the fake recorded for its grandchild, once it is there.
  pid_t grandchild() {
    const fs::path file = dir_.path() / "record.grandchild";
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(file);
      pid_t pid = 0;
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(25ms);
    }
    return 0;
  }

  // The parent of a process, from /proc.
  static pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto after = text.rfind(')');
    // The process has already ended and its stat text is empty; the 0 then fails the caller's
    // check for a pid above 1.
    if (after == std::string::npos) return 0;
    std::istringstream rest(text.substr(after + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
  }

  // Signal 0 delivers nothing and only asks whether the pid exists. A process that has ended but
  // was not yet reaped still counts as existing, so this waits for the reaping too, up to about 10
  // seconds.
  static bool gone(pid_t pid) {
    for (int i = 0; i < 400; ++i) {
      if (::kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  testing::ScopedTempHome home_;
  testing::ScopedTempDir dir_;
  testing::ScopedEnv env_;
  std::unique_ptr<testing::DevHostProcess> host_;
};

TEST_F(DevHostHarness, WarmupSupervisesTheSidecarAndExitLeavesNothingBehind) {
  EXPECT_EQ(invoke("harness_status"),
            (Json{{"ok", true}, {"value", {{"last_error", nullptr}, {"phase", "idle"}, {"restarts", 0}}}}));
  EXPECT_EQ(invoke("harness_warmup"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(invoke("harness_status")["value"]["phase"], "running");
  // No run r1 was ever started, and its id is padded with blanks; cancelling it still has to
  // succeed.
  const Json cancelled = invoke("cancel_agent_run", {{"localRunId", " r1 "}});
  EXPECT_EQ(cancelled["ok"], true) << cancelled.dump();

  const pid_t first_grandchild = grandchild();
  ASSERT_GT(first_grandchild, 0);
  const pid_t first_sidecar = parent_of(first_grandchild);
  ASSERT_GT(first_sidecar, 1);
  // Removed before the kill, so that the next call of grandchild() can only read the pid written
  // by the new sidecar.
  fs::remove(dir_.path() / "record.grandchild");
  ::kill(-first_sidecar, SIGKILL);

  bool saw_backoff = false;
  Json status;
  for (int i = 0; i < 400; ++i) {
    status = invoke("harness_status")["value"];
    // Backoff is a passing phase, so it is remembered once seen; the short 10 ms step makes it
    // hard to miss.
    saw_backoff = saw_backoff || status["phase"] == "backoff";
    if (status["phase"] == "running" && status["restarts"] == 1) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(saw_backoff);
  EXPECT_EQ(status, (Json{{"last_error", nullptr}, {"phase", "running"}, {"restarts", 1}}));
  EXPECT_TRUE(gone(first_grandchild));

  const pid_t second_grandchild = grandchild();
  ASSERT_GT(second_grandchild, 0);
  // Looked up while the host still runs: once the grandchild is gone, /proc can no longer name its
  // parent.
  const pid_t second_sidecar = parent_of(second_grandchild);
  const int exit_status = host_->stop(SIGTERM);
  // The status is in the form wait() gives, so a host killed by the signal, rather than exiting by
  // itself, fails here.
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
  EXPECT_TRUE(gone(second_sidecar));
  EXPECT_TRUE(gone(second_grandchild));
}

}  // namespace
}  // namespace kiv
