/*
 * Runs the supervisor of the SidecarTest fixture against real child processes and checks how it
 * resolves, starts, restarts and stops them. A test usually picks the fake script's behaviour with
 * set_mode, calls warmup to get a running child and then acts on that child by its pid. Results
 * are read back from status(), from the log through count_entries or log_entries, and from files
 * the child writes next to record_path(). The supervisor notices a dead child in its own time, so
 * whatever follows a kill is polled with wait_until. Mode and timing have to be set before the
 * start or restart they are meant to shape.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>

#include "harness/sidecar_launch.hpp"
#include "runtime/runtime_location.hpp"
#include "sidecar_fixture.hpp"
#include "support/process_probe.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::SidecarTest;
using testing::wait_until;

TEST_F(SidecarTest, LaunchIsResolvedOrRefusedWithItsText) {
  const std::string runtime_missing(kRuntimeNotFound);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected_error;  // empty: resolves
  };
  // A path that is set but does not exist is refused even though the shipped Node link is in place
  // at that moment, while a value of blanks falls through to that link. The loop resets both
  // variables and both links on each pass, so a case states just the one thing it changes.
  const Case cases[] = {
      {"blank KIV_NODE_PATH falls back to the shipped Node", [&] { env_.set("KIV_NODE_PATH", "  "); }, ""},
      {"valid KIV_NODE_PATH", [&] { env_.set("KIV_NODE_PATH", "/usr/bin/node"); }, ""},
      {"missing KIV_NODE_PATH", [&] { env_.set("KIV_NODE_PATH", (dir_.path() / "no-node").string()); },
       std::string(kNodeNotAbsolute)},
      {"no shipped Node and none in the working folder",
       [&] { std::filesystem::remove(resources() / "resources/KivTools/node/node"); }, std::string(kNodeNotAbsolute)},
      {"script missing", [&] { std::filesystem::remove(script()); }, std::string(kSidecarScriptMissing)},
      {"runtime missing", [&] { env_.unset("KIV_AE_MCP_SERVER_ROOT"); }, runtime_missing},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv scoped;
    scoped.unset("KIV_NODE_PATH");
    scoped.set("KIV_AE_MCP_SERVER_ROOT", (dir_.path() / "runtime").string());
    // An earlier case may have deleted this link or left it there. remove accepts a missing path,
    // while create_symlink throws when the name is taken, so the pair works in both situations.
    // remove takes away the link and leaves /usr/bin/node alone.
    std::filesystem::remove(resources() / "resources/KivTools/node/node");
    std::filesystem::create_symlink("/usr/bin/node", resources() / "resources/KivTools/node/node");
    std::filesystem::remove(script());
    std::filesystem::create_symlink(std::filesystem::path(KIV_FAKES_DIR) / "sidecar/main.js", script());
    c.arrange();
    const auto launch = resolve_sidecar_launch(app_);
    if (c.expected_error.empty()) {
      // The streamed launch.error() is evaluated only when the assertion fails, which is exactly
      // when the result holds an error to read.
      ASSERT_TRUE(launch.has_value()) << c.name << ": " << launch.error();
      // The program is reported with its links resolved, whereas the script argument below stays
      // the link path inside the resource folder.
      EXPECT_EQ(launch->program, std::filesystem::canonical("/usr/bin/node").string()) << c.name;
      EXPECT_EQ(launch->args, std::vector<std::string>{script().string()}) << c.name;
      EXPECT_EQ(launch->cwd, resources() / "resources/KivSidecar") << c.name;
    } else {
      ASSERT_FALSE(launch.has_value()) << c.name;
      EXPECT_EQ(launch.error(), c.expected_error) << c.name;
      // The supervisor has to pass the resolver's text on unchanged, so both entry points are
      // compared with the same string.
      EXPECT_EQ(warmup().error(), c.expected_error) << c.name;
    }
  }
}

TEST_F(SidecarTest, ChildRunsInItsFolderWithOneArgumentAndTheHarnessVariables) {
  set_mode("env,echo");
  ASSERT_TRUE(warmup().has_value());
  const auto facts_path = record_path().string() + ".env";
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(facts_path); }));
  Json facts;
  // The file can exist before its line is complete. An empty file is parsed as "null" and a
  // half-written line gives a discarded value instead of an exception; neither is an object, so
  // the wait simply tries again.
  ASSERT_TRUE(wait_until([&] {
    facts = Json::parse(testing::read_lines(facts_path).empty() ? "null" : testing::read_lines(facts_path)[0], nullptr,
                        false);
    return facts.is_object();
  }));
  EXPECT_EQ(facts["cwd"], std::filesystem::canonical(resources() / "resources/KivSidecar").string());
  EXPECT_EQ(facts["argv"], Json::array({script().string()}));
  EXPECT_EQ(facts["env"], (Json{{"KIV_HARNESS_MANAGED", "1"},
                                {"KIV_HARNESS_NODE", std::filesystem::canonical("/usr/bin/node").string()},
                                {"KIV_HARNESS_RUNTIME", (dir_.path() / "runtime/src/runtime/main.js").string()}}));

  // The script vanishing while a child runs: the launch fails with its text, the child stays.
  const pid_t pid = child_pid();
  std::filesystem::remove(script());
  EXPECT_EQ(warmup().error(), kSidecarScriptMissing);
  EXPECT_EQ(child_pid(), pid);
}

// The variables are set in the test's own process before warmup, because a child's environment is
// fixed when it starts. The result is then looked up by pid, not taken from what the script says
// about itself.
TEST_F(SidecarTest, TheChildInheritsNamedVariablesOnly) {
  env_.set("GITHUB_TOKEN", "ghp-secret-of-the-user");
  env_.set("AWS_SECRET_ACCESS_KEY", "aws-secret-of-the-user");
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
  env_.set("LC_TIME", "de_DE.UTF-8");
  ASSERT_TRUE(warmup().has_value());
  const auto environment = testing::process_environment(child_pid());
  // Without this check an empty map would pass the loop of dropped names below.
  ASSERT_TRUE(environment.contains("PATH"));
  for (const char* dropped : {"GITHUB_TOKEN", "AWS_SECRET_ACCESS_KEY", "DBUS_SESSION_BUS_ADDRESS"}) {
    EXPECT_FALSE(environment.contains(dropped)) << dropped;
  }
  // The locale, the user's folders and Kiv's own settings still reach the script.
  EXPECT_EQ(environment.at("LC_TIME"), "de_DE.UTF-8");
  EXPECT_EQ(environment.at("HOME"), std::getenv("HOME"));
  EXPECT_EQ(environment.at("KIV_FAKE_SIDECAR_RECORD"), record_path().string());
  EXPECT_EQ(environment.at("KIV_HARNESS_MANAGED"), "1");
}

TEST_F(SidecarTest, ConcurrentWarmupsSpawnOneChild) {
  std::vector<std::future<std::expected<void, std::string>>> calls;
  // std::launch::async gives each call its own thread. The default policy may defer the work until
  // get(), and the eight calls would then run one after another.
  for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [this] { return warmup(); }));
  for (auto& call : calls) EXPECT_TRUE(call.get().has_value());
  EXPECT_EQ(count_entries([](const std::string& e) { return e.starts_with("started pid="); }), 1u);
  const auto now = status();
  EXPECT_EQ(harness_phase_name(now.phase), "running");
  EXPECT_EQ(now.restarts, 0u);
  EXPECT_EQ(now.last_error, std::nullopt);
}

TEST_F(SidecarTest, CrashingChildIsRestartedWithGrowingBackoffAndAHealthyRunResetsIt) {
  // Long enough that no crashing child counts as healthy on a loaded machine.
  supervisor_->timing.healthy_run = 3000ms;
  set_mode("crash:0");
  ASSERT_TRUE(warmup().has_value());
  // Four restarts mean at least four logged delays; the kill further down adds the fifth that the
  // size check on delays asks for.
  ASSERT_TRUE(wait_until([&] { return status().restarts >= 4; }));
  // Only the exponent resets after a run of at least the healthy time; the count never does.
  set_mode("echo");
  // A child of the new mode, once it has run for the healthy time.
  pid_t healthy = 0;
  // Each try takes a pid, sleeps 3050 ms and accepts the pid only if it is still the current one.
  // A leftover crashing child is replaced during the sleep and a pid of 0 means that no child
  // runs, so both lead to another try.
  ASSERT_TRUE(wait_until([&] {
    healthy = child_pid();
    if (healthy == 0) return false;
    std::this_thread::sleep_for(supervisor_->timing.healthy_run + 50ms);
    return child_pid() == healthy;
  }));
  const auto restarts_before = status().restarts;
  ::kill(healthy, SIGKILL);
  // Right after the kill child_pid() may still give the old pid, and between two children it gives
  // 0, so both values have to be excluded.
  ASSERT_TRUE(wait_until([&] { return child_pid() != 0 && child_pid() != healthy; }));
  EXPECT_GT(status().restarts, restarts_before);

  std::vector<std::string> delays;
  for (const auto& entry : log_entries()) {
    if (entry.starts_with("restart in ")) delays.push_back(entry);
  }
  ASSERT_GE(delays.size(), 5u);
  // The delay doubles with each crash: 20, 40, 80 ms. The last entry belongs to the killed healthy
  // child and is back at 20 ms. The entries between are not compared, since their number depends
  // on how fast the machine is.
  EXPECT_EQ(delays[0], "restart in 20 ms");
  EXPECT_EQ(delays[1], "restart in 40 ms");
  EXPECT_EQ(delays[2], "restart in 80 ms");
  EXPECT_EQ(delays.back(), "restart in 20 ms");
  // Every child but the running one ended once: the crashes with code 0, the one killed.
  const auto exits = [&](const std::string& status) {
    return count_entries([&](const std::string& e) { return e.find(" sidecar exited: " + status) != std::string::npos; });
  };
  EXPECT_EQ(exits("exit_code=None signal=Some(9) status=signal: 9"), 1u);
  // The two added are the killed child and the one still running. With five crashes, for example,
  // seven children were started.
  EXPECT_EQ(exits("exit_code=Some(0) signal=None status=exit code: 0") + 2,
            count_entries([](const std::string& e) { return e.starts_with("started pid="); }));
}

TEST_F(SidecarTest, WarmupCutsABackoffShort) {
  // With base and maximum both at 60 s the pending delay is far longer than the 5 s allowed below,
  // so a quick new child can only be the work of warmup.
  supervisor_->timing.backoff_base = 60s;
  supervisor_->timing.backoff_max = 60s;
  ASSERT_TRUE(warmup().has_value());
  const pid_t first = child_pid();
  ::kill(first, SIGKILL);
  // Before this phase shows, the supervisor may not have noticed the kill, and the second warmup
  // would not meet a pending delay.
  ASSERT_TRUE(wait_until([&] { return status().phase == HarnessSidecarPhase::backoff; }));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(warmup().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_NE(child_pid(), 0);
  // A restart brought forward by warmup counts like one that waited out its delay.
  EXPECT_EQ(status().restarts, 1u);
}

TEST_F(SidecarTest, SpawnFailureIsReportedAndRetried) {
  // The file exists under an absolute path, so the launch resolves and the failure comes from the
  // spawn itself. Mode 0644 has no execute bit, which makes the system answer EACCES, number 13.
  const auto not_executable = dir_.path() / "node-not-executable";
  std::ofstream(not_executable) << "#!/bin/false\n";
  ::chmod(not_executable.c_str(), 0644);
  env_.set("KIV_NODE_PATH", not_executable.string());
  const auto first = warmup();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "Cannot start Kiv sidecar: Permission denied (os error 13)");
  const auto now = status();
  // The retries run alongside the test, so the status may be read during a delay or during the
  // next attempt.
  EXPECT_TRUE(now.phase == HarnessSidecarPhase::starting || now.phase == HarnessSidecarPhase::backoff);
  EXPECT_EQ(now.last_error, "Cannot start Kiv sidecar");
  ASSERT_TRUE(wait_until([&] { return status().restarts >= 2; }));
  // The caller whose own attempt failed got the system's reason as well; later callers get the
  // short text that the status keeps.
  EXPECT_EQ(warmup().error(), "Cannot start Kiv sidecar");
  EXPECT_GE(count_entries([](const std::string& e) { return e.starts_with("spawn failed: "); }), 3u);
}

// Three sessions are open but only s1 and s2 have a turn under way. The idle s3 is the control: an
// error event for it would add a key to per_session and break the comparison.
TEST_F(SidecarTest, KilledGroupEndsLiveTurnsOncePerRun) {
  ASSERT_TRUE(warmup().has_value());
  start_session("s1");
  start_session("s2");
  start_session("s3");
  auto run1 = runs_.register_run("r1", RunKind::CoreTool);
  auto run2 = runs_.register_run("r2", RunKind::CoreTool);
  ASSERT_TRUE(send(Json{{"type", "turn.send"}, {"sessionId", "s1"}, {"runId", "r1"}, {"prompt", "hold"},
                        {"model", "m"}, {"images", Json::array()}, {"videoAttached", false}})
                  .has_value());
  ASSERT_TRUE(send(Json{{"type", "turn.send"}, {"sessionId", "s2"}, {"runId", "r2"}, {"prompt", "hold"},
                        {"model", "m"}, {"images", Json::array()}, {"videoAttached", false}})
                  .has_value());
  // The turn of s2 was sent last, so its usage event shows that the child is working on both.
  ASSERT_TRUE(shell_->wait_for_event([](const Json& e) { return e.value("type", "") == "usage" && e["sessionId"] == "s2"; }));
  // The negative pid in the kill addresses the whole process group, which requires the child to be
  // the leader of its group.
  const pid_t pid = child_pid();
  ::kill(-pid, SIGKILL);

  const auto exited = [](const Json& e) {
    return e.value("type", "") == "error" && e["payload"].value("code", "") == "HARNESS_EXITED";
  };
  ASSERT_TRUE(shell_->wait_for_event([&](const Json& e) { return exited(e) && e["sessionId"] == "s2"; }));
  ASSERT_TRUE(wait_until([&] { return run1.is_cancelled() && run2.is_cancelled(); }));
  std::map<std::string, int> per_session;
  for (const auto& event : shell_->harness_events()) {
    if (exited(event)) per_session[event["sessionId"]] += 1;
  }
  EXPECT_EQ(per_session, (std::map<std::string, int>{{"s1", 1}, {"s2", 1}}));
  EXPECT_EQ(count_entries([](const std::string& e) { return e.find(" sidecar exited: ") != std::string::npos; }), 1u);
  EXPECT_TRUE(wait_until([&] { return status().restarts == 1 && child_pid() != 0; }));
}

TEST_F(SidecarTest, ShutdownKillsTheTreeAndStopsForGood) {
  set_mode("echo,grandchild");
  ASSERT_TRUE(warmup().has_value());
  start_session("s1");
  const auto grandchild_file = record_path().string() + ".grandchild";
  ASSERT_TRUE(wait_until([&] { return !testing::read_lines(grandchild_file).empty(); }));
  const pid_t grandchild = std::stoi(testing::read_lines(grandchild_file)[0]);
  // The pid is kept from before the shutdown, because it is the ended process that is looked up
  // afterwards.
  const pid_t child = child_pid();
  ASSERT_TRUE(testing::process_exists(grandchild));
  // The session's last event before the shut-down.
  ASSERT_TRUE(shell_->wait_for_event([](const Json& e) { return e.value("type", "") == "session.state"; }));
  const auto events_before = shell_->harness_events().size();

  shutdown_harness_sidecar(*supervisor_);
  EXPECT_EQ(harness_phase_name(status().phase), "stopped");
  // The child must be gone by the time the shutdown returns. The grandchild is polled instead:
  // once its parent is dead, another process has to reap it, and that can take a moment.
  EXPECT_FALSE(testing::process_exists(child));
  EXPECT_TRUE(wait_until([&] { return !testing::process_exists(grandchild); }));
  EXPECT_EQ(shell_->harness_events().size(), events_before);
  EXPECT_EQ(warmup().error(), kSidecarStopped);
  EXPECT_EQ(send(Json{{"type", "session.select"}, {"sessionId", "s1"}}).error(), "Harness sidecar is unavailable");
  EXPECT_EQ(count_entries([](const std::string& e) { return e.find(" shutdown: exit_code=None signal=Some(9)") != std::string::npos; }), 1u);
}

}  // namespace
}  // namespace kiv
