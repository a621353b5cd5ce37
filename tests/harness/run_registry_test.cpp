/*
 * Covers the registry that ties a run id to its cancellable work, the command that cancels a run,
 * and the coroutine wait that wakes on a cancel. Registering returns a handle that keeps the run
 * active until it is destroyed or assigned over. Cancelling flags the handles present and also
 * remembers the id, so work registered shortly afterwards starts out cancelled. The last tests use
 * real threads to look for lost wakes and leaked registrations.
 */
#include "runs/run_registry.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "app/coroutine_spawn.hpp"
#include "harness/run_cancel_command.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// A registry whose clock the test moves.
struct ManualClock {
  // Must be declared before the registry, whose clock function reads it through the captured this;
  // copying or moving the struct would leave that function pointing at the old object.
  RunRegistry::Clock::time_point now{};
  RunRegistry registry{[this] { return now; }};
};

TEST(RunRegistry, CancelledIdsAreRememberedFor600Seconds) {
  struct Case {
    const char* name;
    std::chrono::seconds age;
    RunKind kind;
    bool starts_cancelled;
  };
  const Case cases[] = {
      {"599 s old", 599s, RunKind::CoreTool, true},
      {"600 s old", 600s, RunKind::CoreTool, false},
      {"runtime call", 0s, RunKind::RuntimeCall, true},
      {"process", 0s, RunKind::Process, true},
      {"backend stream", 0s, RunKind::BackendStream, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    // The cancel comes before anything is registered, so its counts are zero, yet the id is
    // remembered from this moment.
    EXPECT_EQ(clock.registry.cancel_run("run-1"), RunCancelSummary{});
    clock.now += c.age;
    // The padded id is trimmed before the lookup, so it matches the "run-1" cancelled above. The
    // age limit is exclusive: at 599 s the registration starts cancelled, at 600 s it does not.
    auto registration = clock.registry.register_run(" run-1 ", c.kind);
    EXPECT_EQ(registration.is_cancelled(), c.starts_cancelled);
    EXPECT_EQ(registration.run_id(), "run-1");
    EXPECT_EQ(clock.registry.is_remembered("run-1"), c.age < 600s);
  }
}

TEST(RunRegistry, OneCancelReachesEveryRegistrationOfTheRun) {
  ManualClock clock;
  auto first = clock.registry.register_run("run", RunKind::RuntimeCall);
  auto second = clock.registry.register_run("\trun\n", RunKind::RuntimeCall);
  auto stream = clock.registry.register_run("run", RunKind::BackendStream);
  auto tool = clock.registry.register_run("run", RunKind::CoreTool, "label");
  auto other = clock.registry.register_run("other", RunKind::CoreTool);
  // Two registrations of the same run and kind still get distinct tokens, so releasing one cannot
  // remove the other.
  EXPECT_NE(first.token(), second.token());

  // The counts are per kind and cover only "run": two runtime calls, one stream and one core tool.
  // The registration under "other" is neither counted nor flagged.
  const RunCancelSummary expected{.runtime_calls = 2, .processes = 0, .backend_streams = 1, .core_tools = 1};
  EXPECT_EQ(clock.registry.cancel_run("run"), expected);
  EXPECT_TRUE(first.is_cancelled() && second.is_cancelled() && stream.is_cancelled() && tool.is_cancelled());
  EXPECT_FALSE(other.is_cancelled());
  // Already cancelled entries are counted again.
  EXPECT_EQ(clock.registry.cancel_run(" run "), expected);

  // The run leaves the active map with its last release.
  { auto moved = std::move(first); }
  // Assigning over a handle releases the registration it held. After first, second and stream have
  // let go, tool alone keeps "run" active, until it is reassigned too.
  second = clock.registry.register_run("x", RunKind::CoreTool);
  stream = clock.registry.register_run("x", RunKind::CoreTool);
  EXPECT_TRUE(clock.registry.is_active("run"));
  tool = clock.registry.register_run("x", RunKind::CoreTool);
  EXPECT_FALSE(clock.registry.is_active("run"));
}

TEST(RunRegistry, BlankIdsAreNeverRegisteredNorRemembered) {
  ManualClock clock;
  auto blank = clock.registry.register_run("  ", RunKind::CoreTool);
  auto absent = clock.registry.register_run(std::nullopt, RunKind::CoreTool);
  // Token 0 marks a handle that is not registered. It has no run id, and a cancel with a blank or
  // absent id does not reach it.
  EXPECT_EQ(blank.token(), 0u);
  EXPECT_FALSE(blank.run_id());
  EXPECT_EQ(clock.registry.cancel_run(" "), RunCancelSummary{});
  EXPECT_EQ(clock.registry.cancel_run(std::nullopt), RunCancelSummary{});
  EXPECT_FALSE(blank.is_cancelled());
  EXPECT_FALSE(absent.is_cancelled());
  EXPECT_FALSE(clock.registry.is_remembered(""));
}

TEST(RunCancelCommand, ReportsTheTrimmedIdAndTheCounts) {
  ManualClock clock;
  auto call = clock.registry.register_run("r1", RunKind::RuntimeCall);
  auto result = cancel_agent_run(clock.registry, "  r1 ");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->dump(),
            R"({"backendStreams":0,"cancelled":true,"coreTools":0,"localRunId":"r1","processes":0,"runtimeCalls":1})");
  // Blank means empty after trimming, and here it is an error, whereas the registry's own
  // cancel_run answers a blank id with zero counts.
  EXPECT_EQ(cancel_agent_run(clock.registry, " \t ").error(), "local run id is empty");
}

// Races the cancel wait against a long timer on a strand of a multi-threaded context, the
// way callers race it against their work.
TEST(WaitForRunCancel, WakesOnceFromAnyThreadAndLeavesNothingWhenItLoses) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  // Keeps io.run() from returning in the three threads while no coroutine is pending, as happens
  // between rounds.
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });

  auto race = [&](std::shared_ptr<RunCancelFlag> flag, std::chrono::milliseconds work) {
    // Shared with the coroutine because it is detached and may outlive this call; the future is
    // taken before the spawn so the result cannot be missed.
    auto winner = std::make_shared<std::promise<int>>();
    auto future = winner->get_future();
    kiv::spawn_coroutine(
        io.get_executor(),
        [winner, flag, work]() -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor, work);
          // The first operand to finish wins and the other is cancelled, so index 0 means the run
          // was cancelled and 1 means the work timer ran out.
          auto result = co_await (wait_for_run_cancel(flag) || timer.async_wait(asio::use_awaitable));
          winner->set_value(static_cast<int>(result.index()));
        },
        asio::detached);
    return future;
  };

  // Cancelled while waiting, from a thread outside the context: many times, to catch a
  // lost wake between the test and the wait.
  for (int i = 0; i < 200; ++i) {
    auto flag = std::make_shared<RunCancelFlag>();
    auto result = race(flag, 10s);
    // Even rounds sleep 0 to 198 microseconds and odd rounds not at all, so the cancel falls at
    // varying points before, during and after the start of the wait.
    if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i));
    // Only the first cancel of a flag reports true; repeating it changes nothing.
    EXPECT_TRUE(flag->cancel());
    EXPECT_FALSE(flag->cancel());
    // The 5 s limit is shorter than the 10 s timer, so a lost wake fails here instead of being
    // hidden by the timer finishing.
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
  }
  // Already cancelled: at once.
  auto cancelled = std::make_shared<RunCancelFlag>();
  cancelled->cancel();
  EXPECT_EQ(race(cancelled, 10s).get(), 0);
  // The work wins: the wait is withdrawn and a later cancel wakes nobody.
  auto idle = std::make_shared<RunCancelFlag>();
  EXPECT_EQ(race(idle, 10ms).get(), 1);
  EXPECT_TRUE(idle->cancel());

  // Without the guard the context runs out of work and the threads return. A wait left behind by a
  // lost race could keep the joins from finishing.
  guard.reset();
  for (auto& thread : threads) thread.join();
}

TEST(RunRegistry, ConcurrentRegistrationsAndCancelsLoseNothing) {
  RunRegistry registry;
  std::atomic<int> cancelled_seen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Four threads register and four cancel over the same five ids, so both sides keep meeting
        // on the same entries.
        const std::string id = "run-" + std::to_string(i % 5);
        if (t % 2 == 0) {
          auto registration = registry.register_run(id, RunKind::CoreTool);
          if (registration.is_cancelled()) ++cancelled_seen;
        } else {
          registry.cancel_run(id);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The handles died inside the loop, so an id that is still active would mean a release was lost
  // in the race.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(registry.is_active("run-" + std::to_string(i)));
  EXPECT_GT(cancelled_seen.load(), 0);
}

}  // namespace
}  // namespace kiv
