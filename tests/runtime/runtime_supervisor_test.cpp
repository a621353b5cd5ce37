/*
 * Runs a runtime supervisor against a fake runtime process, or a launcher that fails by design,
 * and checks the status it publishes. The tests share one path: build a sidecar from a launcher
 * and a shortened config, start its supervisor, poll status snapshots until a phase or count
 * appears, then shut the sidecar down. The supervisor works on another thread, so a test sees it
 * through snapshots, the fake's records and the child's pid. Where a launcher refers to locals of
 * the test, the supervisor must reach Stopped before those locals go away.
 */
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <atomic>
#include <map>
#include <thread>

#include "fake_runtime.hpp"
#include "runtime/launch_spec.hpp"
#include "runtime/runtime_launcher.hpp"
#include "runtime/runtime_sidecar.hpp"
#include "support/scoped_env.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::AsyncRuntime;
using testing::FakeRuntime;

// The short base and 1 s cap leave the first seven delays uncapped (10, 20, 40, 80, 160, 320, 640
// ms), so tests can compare them with a plain shift. The eighth would be 1280 ms and meet the cap.
RuntimeSidecarConfig scaled_config() {
  RuntimeSidecarConfig config;
  config.handshake_timeout = 5s;
  config.restart_backoff_base = 10ms;
  config.restart_backoff_max = 1s;
  config.stable_run_reset = 30s;
  return config;
}

std::shared_ptr<RuntimeSidecar> fake_sidecar(const FakeRuntime& fake, RuntimeSidecarConfig config = scaled_config()) {
  return testing::fake_runtime_sidecar(fake, std::move(config));
}

// Waits until the status satisfies `done`, up to `limit`.
RuntimeStatus wait_status(RuntimeSidecar& sidecar, const std::function<bool(const RuntimeStatus&)>& done,
                          std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto status = runtime_status_snapshot(sidecar);
  // Polling every 5 ms can step over a short-lived phase, so `done` should name a state that lasts
  // or a count that only grows.
  while (!done(status) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    status = runtime_status_snapshot(sidecar);
  }
  // After a time-out this is simply the last status seen, so callers still have to check the field
  // they waited for.
  return status;
}

// The backoffs the supervisor publishes, seen by polling its status until one follows the
// `count`-th failure or later: the delay published after each failure count that was seen
// (a starved poller may miss a short backoff, never see a wrong one), and the status of the
// last one seen.
struct BackoffsSeen {
  // Keyed by the failure count, with the delay in milliseconds as the value.
  std::map<std::uint64_t, std::uint64_t> delay_after_failures;
  RuntimeStatus last;
};

// Gives up after 20 s and returns what it has, which is why callers first assert that
// `last.failures` reached the count.
BackoffsSeen backoffs_until(RuntimeSidecar& sidecar, std::uint64_t count) {
  BackoffsSeen seen;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (seen.last.failures < count && std::chrono::steady_clock::now() < deadline) {
    const auto status = runtime_status_snapshot(sidecar);
    // The phase test comes first because the retry delay is read without a check below. Requiring
    // a higher failure count records a backoff once, however many polls fall inside it.
    if (status.phase == RuntimePhase::Backoff && status.failures > seen.last.failures) {
      seen.delay_after_failures[status.failures] = *status.retry_delay_ms;
      seen.last = status;
    }
    // Polls far more often than the shortest delay of 10 ms, so that few backoffs slip by.
    std::this_thread::sleep_for(1ms);
  }
  return seen;
}

TEST(RuntimeBackoff, DoublesFromTheBaseUpToTheCap) {
  // The default config is under test here: the expected values follow from a base of 500 ms and a
  // cap of 30 s.
  const RuntimeSidecarConfig config;
  std::vector<std::int64_t> delays;
  // Streaks 0 and 1 both give the base, and from there each further failure doubles it: streak 3
  // gives 500 * 4 = 2000 ms, while streak 7 would give 32000 and is held at 30000. Streaks 40 and
  // 4,000,000,000 show that the doubling neither overflows nor wraps round to a short delay.
  for (std::uint32_t streak : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 40u, 4'000'000'000u}) {
    delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(runtime_backoff_delay(config, streak)).count());
  }
  EXPECT_EQ(delays, (std::vector<std::int64_t>{500, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000}));
  RuntimeSidecarConfig huge;
  // 200 years are about 6.3e18 ns, which still fits a signed 64-bit count (about 9.2e18), but a
  // single doubling does not. The result has to saturate at the cap instead of turning negative.
  huge.restart_backoff_base = std::chrono::hours(24 * 365 * 200);
  huge.restart_backoff_max = std::chrono::nanoseconds::max();
  EXPECT_EQ(runtime_backoff_delay(huge, 17), std::chrono::nanoseconds::max());
}

TEST(RuntimeSupervisor, GreetsTheRuntimeAndPublishesItRunning) {
  FakeRuntime fake("sdk", Json::object());
  auto sidecar = fake_sidecar(fake);
  ensure_runtime_supervisor(sidecar);
  // The second call must find the supervisor already there: the test later expects one start in
  // the status and one start record from the fake.
  ensure_runtime_supervisor(sidecar);
  const auto status = wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Running; });
  // Stops the test here if the runtime did not come up, since the pid is dereferenced further
  // down.
  ASSERT_EQ(status.phase, RuntimePhase::Running) << status.last_error.value_or("");
  // The fake records messages from its own process, so they are waited for even though the status
  // already says Running.
  const auto messages = fake.wait_for_records("message", 2);
  ASSERT_EQ(messages.size(), 2u);
  // Whole objects are compared, so an added or missing field in the handshake fails the test, as
  // does a change of order between the two messages.
  EXPECT_EQ(messages[0]["message"], Json::parse(R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{
      "capabilities":{},"clientInfo":{"name":"kiv-desktop","version":"0.10.0"},"protocolVersion":"2025-06-18"}})"));
  EXPECT_EQ(messages[1]["message"], Json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  const auto starts = fake.records();
  EXPECT_EQ(status.pid, starts.at(0)["pid"].get<std::uint32_t>());
  EXPECT_EQ(status.server_version, "9.8.7-test");
  EXPECT_EQ(status.protocol_version, "2025-06-18");
  EXPECT_EQ(status.starts, 1u);
  EXPECT_EQ(fake.wait_for_records("start", 1).size(), 1u);
  shutdown_runtime_sidecar(*sidecar);
  EXPECT_EQ(wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Stopped; }).phase,
            RuntimePhase::Stopped);
  // Stopped alone would not prove that the child ended, so its pid is checked as well.
  EXPECT_TRUE(testing::wait_process_gone(*status.pid, 1000));
}

TEST(RuntimeSupervisor, FailedStartsBackOffExponentiallyWithoutCountingAsRuns) {
  auto& async = AsyncRuntime::shared();
  std::atomic<int> launches{0};
  auto sidecar = new_runtime_sidecar([&] {
    ++launches;
    return std::expected<std::shared_ptr<McpClient>, std::string>(std::unexpected(std::string("no node here")));
  }, scaled_config(), async.executor());
  ensure_runtime_supervisor(sidecar);
  const auto seen = backoffs_until(*sidecar, 5);
  ASSERT_GE(seen.last.failures, 5u);
  for (const auto& [failures, delay] : seen.delay_after_failures) {
    // The first failure waits 10 ms, the third 10 << 2 = 40 ms and the fifth 160 ms.
    EXPECT_EQ(delay, std::uint64_t{10} << (failures - 1)) << "after " << failures << " failures";
  }
  EXPECT_EQ(seen.last.last_error, "no node here");
  // A launcher error counts as a failure and as a failed start, but not as a start.
  EXPECT_EQ(seen.last.failures, seen.last.start_failures);
  EXPECT_EQ(seen.last.starts, 0u);
  shutdown_runtime_sidecar(*sidecar);
  // The launcher lambda refers to the local `launches`, so the supervisor has to be finished with
  // it before the test returns.
  wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Stopped; });
}

TEST(RuntimeSupervisor, AStableRunRestartsTheStreakAndAShortOneContinuesIt) {
  for (const bool stable : {false, true}) {
    FakeRuntime fake("sdk", Json{{"exitAfterMs", 300}, {"stderrLines", {"first line", "last line"}}});
    auto config = scaled_config();
    // The fake exits about 300 ms after it starts. Against a limit of 100 ms that run counts as
    // stable and the streak begins anew; against 30 s it is a short run and the streak goes on.
    config.stable_run_reset = stable ? 100ms : 30s;
    auto sidecar = fake_sidecar(fake, config);
    ensure_runtime_supervisor(sidecar);
    const auto seen = backoffs_until(*sidecar, 3);
    ASSERT_GE(seen.last.failures, 3u);
    for (const auto& [failures, delay] : seen.delay_after_failures) {
      // Stable runs wait 10 ms after every failure, short ones 10, 20 and 40 ms after the first
      // three.
      EXPECT_EQ(delay, stable ? std::uint64_t{10} : std::uint64_t{10} << (failures - 1)) << "after " << failures << " failures";
    }
    const auto& status = seen.last;
    // These runtimes got through their handshake before they exited, so every failure belongs to a
    // started run and none to a failed start.
    EXPECT_EQ(status.starts, status.failures);
    EXPECT_EQ(status.start_failures, 0u);
    // The exit of the process and the end of its stdout race each other, and either may be noticed
    // first. Both texts must quote the last stderr line, not the first.
    EXPECT_TRUE(status.last_error == "Kiv Runtime exited (exit code: 3). Last runtime log: last line" ||
                status.last_error == "Kiv Runtime closed its stdout. Last runtime log: last line")
        << status.last_error.value_or("");
    shutdown_runtime_sidecar(*sidecar);
    wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Stopped; });
  }
}

TEST(RuntimeSupervisor, AHandshakeTimeOutNamesTheLastRuntimeLogLine) {
  // The raw runtime logs at once and never answers initialize.
  FakeRuntime fake("raw", Json{{"stderrLines", {"booting", "waiting for After Effects"}}});
  auto config = scaled_config();
  config.handshake_timeout = 1500ms;
  // A long delay keeps the status in Backoff during the checks, so the shut-down below really
  // falls inside the wait.
  config.restart_backoff_base = 10s;
  std::atomic<int> launches{0};
  // Atomic because the launcher runs on the executor's thread while the test reads the value from
  // its own.
  std::atomic<long> pid{0};
  auto& async = AsyncRuntime::shared();
  auto sidecar = new_runtime_sidecar([&, spec = fake.launch_spec()] {
    ++launches;
    auto client = spawn_runtime_client(spec, async.executor());
    if (client) pid = *(*client)->pid;
    return client;
  }, config, async.executor());
  ensure_runtime_supervisor(sidecar);
  const auto status = wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Backoff; });
  EXPECT_EQ(status.last_error,
            "Kiv Runtime failed its MCP handshake: Kiv Runtime did not answer initialize within 1500 ms. "
            "Last runtime log: waiting for After Effects");
  EXPECT_EQ(status.start_failures, 1u);
  // The silent child is stopped.
  EXPECT_TRUE(testing::wait_process_gone(pid.load(), 3000));
  // Shut-down during the back-off ends the supervisor at once; no child is started.
  shutdown_runtime_sidecar(*sidecar);
  // The limit of 2 s is well below the 10 s backoff, so a supervisor that slept through its delay
  // would fail here.
  EXPECT_EQ(wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Stopped; }, 2s).phase,
            RuntimePhase::Stopped);
  EXPECT_EQ(launches.load(), 1);
}

TEST(RuntimeSupervisor, AHealthCheckEndsARuntimeThatStoppedReadingAndTheNextOneStarts) {
  FakeRuntime fake("sdk", Json{{"keepAlive", true}});
  auto config = scaled_config();
  // Bounds how long a health check waits for an answer, and so how long the check of the stuck
  // runtime takes.
  config.health_deadline = 500ms;
  auto sidecar = fake_sidecar(fake, config);
  auto& async = AsyncRuntime::shared();
  ensure_runtime_supervisor(sidecar);
  auto status = wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Running; });
  ASSERT_EQ(status.phase, RuntimePhase::Running) << status.last_error.value_or("");
  auto first = current_runtime_client(*sidecar);
  ASSERT_NE(first, nullptr);
  // A check that gets its answer must leave the client open, as the next line confirms.
  EXPECT_EQ(async.run(check_runtime_health(sidecar, first)), RuntimeHealth::Answering);
  EXPECT_FALSE(first->shared->closed.load());

  ASSERT_TRUE(testing::wedge_runtime_input(async, *first));
  EXPECT_EQ(async.run(check_runtime_health(sidecar, first)), RuntimeHealth::Restarted);
  EXPECT_EQ(runtime_client_last_error(*first), "Kiv Runtime stopped answering and was restarted.");
  // A later check of the ended runtime names the same end.
  EXPECT_EQ(async.run(check_runtime_health(sidecar, first)), RuntimeHealth::Restarted);
  EXPECT_TRUE(testing::wait_process_gone(*first->pid, 5000));

  // Asks for the second start too, because Running alone could still match a snapshot of the first
  // runtime.
  status = wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Running && s.starts == 2; });
  ASSERT_EQ(status.starts, 2u) << status.last_error.value_or("");
  auto second = current_runtime_client(*sidecar);
  ASSERT_NE(second, nullptr);
  // `first` is still held, so a new client can not reuse its address and the comparison is
  // meaningful.
  EXPECT_NE(second, first);
  EXPECT_EQ(async.run(check_runtime_health(sidecar, second)), RuntimeHealth::Answering);
  shutdown_runtime_sidecar(*sidecar);
  wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Stopped; });
}

TEST(RuntimeSupervisor, ShutdownBeforeTheFirstStartStartsNothing) {
  FakeRuntime fake("sdk", Json::object());
  auto sidecar = fake_sidecar(fake);
  shutdown_runtime_sidecar(*sidecar);
  ensure_runtime_supervisor(sidecar);
  EXPECT_EQ(wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Stopped; }).phase,
            RuntimePhase::Stopped);
  // Waits for a start record that should not come, with a short limit so that the passing test
  // stays quick.
  EXPECT_EQ(fake.wait_for_records("start", 1, 300).size(), 0u);
}

class RuntimeLauncherTest : public ::testing::Test {
 protected:
  // Clears the variables that choose the runtime root and the node binary, so settings of the
  // machine running the tests can not decide the outcome.
  RuntimeLauncherTest() : app_(resources_.path(), nullptr, 1) {
    env_.unset("KIV_AE_MCP_SERVER_ROOT");
    env_.unset("KIV_AE_MCP_SERVER_DIR");
    env_.unset("KIV_NODE_PATH");
  }
  // Returns the error of the first failed start, or whatever error there is, possibly none, if no
  // start fails within the wait.
  std::string first_start_failure() {
    auto sidecar = new_runtime_sidecar([this] { return start_runtime_process(app_); }, scaled_config(),
                                       AsyncRuntime::shared().executor());
    ensure_runtime_supervisor(sidecar);
    const auto status = wait_status(*sidecar, [](const auto& s) { return s.start_failures > 0; });
    shutdown_runtime_sidecar(*sidecar);
    return status.last_error.value_or("");
  }
  // Declared before `app_`, whose constructor needs its path: members are initialised in
  // declaration order.
  testing::ScopedTempDir resources_;
  testing::ScopedEnv env_;
  AppHandle app_;
};

TEST_F(RuntimeLauncherTest, WithoutARootTheStartFailsWithTheShippedLocation) {
  const auto error = first_start_failure();
  EXPECT_EQ(error,
            "Could not find the Kiv Runtime. Expected resources/KivTools/ae-mcp-server/src/runtime/main.js in the app "
            "bundle.");
  EXPECT_EQ(error.size(), 112u);
}

TEST_F(RuntimeLauncherTest, AWrongNodePathFailsTheStartNamingTheRoot) {
  FakeRuntime fake("sdk", Json::object());
  env_.set("KIV_AE_MCP_SERVER_ROOT", fake.root().string());
  env_.set("KIV_NODE_PATH", (resources_.path() / "no-node").string());
  // `rfind` with position 0 tests for a prefix. What follows the colon is left open, as only the
  // root has to be named.
  EXPECT_EQ(first_start_failure().rfind("failed to start Kiv Runtime (" + fake.root().string() + "): ", 0), 0u);
}

TEST_F(RuntimeLauncherTest, TheManagedHandleIsCreatedOnceAndStartsTheFakeThroughTheRealLaunchPath) {
  FakeRuntime fake("sdk", Json::object());
  // The blanks around the root must be trimmed before it is used as a path.
  env_.set("KIV_AE_MCP_SERVER_ROOT", "  " + fake.root().string() + "  ");
  env_.set("KIV_NODE_PATH", KIV_TEST_NODE);
  env_.set("KIV_FAKE_RUNTIME_RECORD", fake.record_path().string());
  AppHandle app(resources_.path(), nullptr, 1);
  // Without the guard `run()` would return as soon as the context had no work, possibly before
  // anything was posted to it.
  auto work = asio::make_work_guard(app.io_context());
  std::thread io([&app] { app.io_context().run(); });
  auto first = managed_runtime_sidecar(app);
  EXPECT_EQ(managed_runtime_sidecar(app), first);
  // Shut-down releases the launcher and with it the application handle it holds.
  shutdown_runtime_sidecar(*first);
  auto spec = runtime_launch_spec(app);
  ASSERT_TRUE(spec) << spec.error();
  // A second sidecar is needed because the managed one was just shut down. It uses the same start
  // function, but with the shortened config.
  auto sidecar = new_runtime_sidecar([&app] { return start_runtime_process(app); }, scaled_config(),
                                     AsyncRuntime::shared().executor());
  ensure_runtime_supervisor(sidecar);
  const auto status = wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Running; });
  EXPECT_EQ(status.phase, RuntimePhase::Running) << status.last_error.value_or("");
  EXPECT_EQ(status.server_version, "9.8.7-test");
  shutdown_runtime_sidecar(*sidecar);
  wait_status(*sidecar, [](const auto& s) { return s.phase == RuntimePhase::Stopped; });
  // The sidecar holds a launcher that refers to `app`, so it goes first. Then the context is
  // stopped and the thread joined, all before `app` is destroyed at the end of the scope.
  sidecar.reset();
  work.reset();
  app.io_context().stop();
  io.join();
}

}  // namespace
}  // namespace kiv
