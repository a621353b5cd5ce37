/*
 * Tests how callers wait for the runtime: the status channel, the wake signal that keeps one
 * permit, the readiness wait that uses both, and the race between a job, its deadline and a cancel
 * flag. With a scripted sidecar the test plays the supervisor and writes statuses in the
 * supervisor's order: starting, then failed or exited, then back-off. Waiting coroutines run on
 * the shared executor while the test thread writes statuses and collects futures. A future that
 * times out after 50 ms shows that its coroutine is still suspended.
 */
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <thread>

#include "app/coroutine_spawn.hpp"
#include "fake_runtime.hpp"
#include "runtime/mcp_client.hpp"
#include "runtime/runtime_sidecar.hpp"
#include "runtime/server_tool_race.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::AsyncRuntime;

TEST(RuntimeStatusWatch, UpdatesChangeOnlyTheirFieldsAndCountersOnlyGrow) {
  auto channel = new_runtime_status_channel(RuntimeStatus{});
  auto& sender = channel.sender;
  EXPECT_EQ(sender.copy(), RuntimeStatus{});

  set_runtime_status_starting(sender);
  // A failed start raises both counters and sets the error, but leaves the phase at Starting; the
  // move to Backoff is a separate update.
  set_runtime_status_failed(sender, "launch failed");
  RuntimeStatus expected;
  expected.phase = RuntimePhase::Starting;
  expected.last_error = "launch failed";
  expected.failures = 1;
  expected.start_failures = 1;
  EXPECT_EQ(sender.copy(), expected);

  // The delay is cut to whole milliseconds: 1234567800 ns is 1234.5678 ms and is stored as 1234.
  set_runtime_status_backoff(sender, std::chrono::nanoseconds(1'234'567'800));
  expected.phase = RuntimePhase::Backoff;
  expected.retry_delay_ms = 1234;
  EXPECT_EQ(sender.copy(), expected);

  // A new start clears the retry delay but keeps the last error and both counters.
  set_runtime_status_starting(sender);
  expected.phase = RuntimePhase::Starting;
  expected.retry_delay_ms.reset();
  EXPECT_EQ(sender.copy(), expected);

  // An exit raises failures to 2 and leaves start_failures at 1. The readiness wait depends on
  // this difference.
  set_runtime_status_exited(sender, "gone");
  expected.last_error = "gone";
  expected.failures = 2;
  EXPECT_EQ(sender.copy(), expected);

  // Stopping clears the 30 s delay just set and keeps the error and the counters.
  set_runtime_status_backoff(sender, 30s);
  set_runtime_status_stopped(sender);
  expected.phase = RuntimePhase::Stopped;
  EXPECT_EQ(sender.copy(), expected);
  EXPECT_EQ(runtime_phase_name(RuntimePhase::Backoff), "backoff");
}

TEST(RuntimeStatusWatch, ALateSubscriberSeesTheLatestValueAndWaitsForTheNextChange) {
  auto& async = AsyncRuntime::shared();
  auto channel = new_runtime_status_channel(RuntimeStatus{});
  set_runtime_status_starting(channel.sender);
  set_runtime_status_failed(channel.sender, "x");
  auto receiver = channel.sender.subscribe();
  // Marking the value as seen sets the point from which changed() waits, so the two updates made
  // before subscribing do not complete it.
  EXPECT_EQ(receiver.copy_and_mark_seen().start_failures, 1u);
  std::atomic<bool> woke{false};
  // The coroutine refers to locals of the test, so done.get() must return before they go out of
  // scope.
  auto done = kiv::spawn_coroutine(async.executor(), [&]() -> asio::awaitable<bool> {
    const bool changed = co_await receiver.changed();
    woke = true;
    co_return changed;
  }, asio::use_future);
  // No change yet: the wait must still be waiting when its bound passes.
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(woke.load());
  set_runtime_status_starting(channel.sender);
  EXPECT_TRUE(done.get());
}

TEST(RuntimeStatusWatch, DroppingTheSenderClosesTheWatchForWaiters) {
  auto& async = AsyncRuntime::shared();
  // Held by pointer so that the sender can be destroyed at a chosen moment while the receiver
  // lives on.
  auto channel = std::make_unique<RuntimeStatusChannel>(new_runtime_status_channel(RuntimeStatus{}));
  auto receiver = channel->sender.subscribe();
  auto done = kiv::spawn_coroutine(async.executor(), receiver.changed(), asio::use_future);
  // Gives the wait time to suspend, so that closing the channel has to wake it. It then yields
  // false, where a real change yields true.
  std::this_thread::sleep_for(20ms);
  channel.reset();
  EXPECT_FALSE(done.get());
}

TEST(RuntimeWakeSignal, KeepsOnePermitForTheNextWait) {
  auto& async = AsyncRuntime::shared();
  WakeSignal wake;
  // Nobody is waiting yet, so the wakes must be stored; the first wait below uses up the stored
  // permit.
  wake.notify();
  wake.notify();
  async.run(wake.wait());
  // The two wakes counted as one: the next wait sleeps until a new wake.
  std::atomic<bool> woke{false};
  auto done = kiv::spawn_coroutine(async.executor(), [&]() -> asio::awaitable<void> {
    co_await wake.wait();
    woke = true;
  }, asio::use_future);
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(woke.load());
  wake.notify();
  done.get();
  EXPECT_TRUE(woke.load());
}

// A handle whose supervisor is scripted by the test: the readiness wait finds it already
// started, so only the test writes the status.
std::shared_ptr<RuntimeSidecar> scripted_sidecar() {
  auto sidecar = new_runtime_sidecar([] { return std::expected<std::shared_ptr<McpClient>, std::string>(
                                          std::unexpected(std::string("unused"))); },
                                     RuntimeSidecarConfig{}, AsyncRuntime::shared().executor());
  sidecar->supervisor_started = true;
  return sidecar;
}

// Turns the three outcomes into text so that tests can compare one string. The markers in angle
// brackets stand for the outcomes that carry no failure text.
std::string failure_text(const RuntimeReadiness& readiness) {
  if (const auto* text = std::get_if<std::string>(&readiness)) return *text;
  return std::holds_alternative<RuntimeWaitCancelled>(readiness) ? "<cancelled>" : "<ready>";
}

TEST(RuntimeReadiness, ShuttingDownFailsAtOnceWithoutStartingTheSupervisor) {
  auto& async = AsyncRuntime::shared();
  auto sidecar = new_runtime_sidecar([] { return std::expected<std::shared_ptr<McpClient>, std::string>(
                                          std::unexpected(std::string("unused"))); },
                                     RuntimeSidecarConfig{}, async.executor());
  // The shutdown flag is checked before the supervisor would be started and before any waiting, so
  // the 20 s bound plays no part.
  sidecar->shutting_down = true;
  EXPECT_EQ(failure_text(async.run(wait_runtime_ready(sidecar, 20s))), "Kiv is shutting down; Kiv Runtime is stopped.");
  EXPECT_FALSE(sidecar->supervisor_started.load());
}

TEST(RuntimeReadiness, AClientInTheSlotIsGivenAtOnceWhateverThePhase) {
  auto& async = AsyncRuntime::shared();
  testing::FakeRuntime fake("raw", Json::object());
  auto sidecar = scripted_sidecar();
  auto client = spawn_runtime_client(fake.launch_spec(), async.executor());
  ASSERT_TRUE(client);
  sidecar->current_client = *client;
  // Without a client the stopped phase would end the wait with a failure; the client in the slot
  // is looked at first.
  set_runtime_status_stopped(sidecar->status_sender);
  const auto readiness = async.run(wait_runtime_ready(sidecar, 20s));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<McpClient>>(readiness));
  EXPECT_EQ(std::get<std::shared_ptr<McpClient>>(readiness), *client);
}

TEST(RuntimeReadiness, AStartFailureAfterTheBaselineEndsTheWaitAtBackoff) {
  auto& async = AsyncRuntime::shared();
  auto sidecar = scripted_sidecar();
  auto& status = sidecar->status_sender;
  // A failure before the wait began: the wait wakes the supervisor out of its back-off.
  set_runtime_status_starting(status);
  set_runtime_status_failed(status, "old failure");
  set_runtime_status_backoff(status, 30s);
  auto waiting = kiv::spawn_coroutine(async.executor(), wait_runtime_ready(sidecar, 20s), asio::use_future);
  // Taking the wake holds the test until the waiter has reacted to the back-off, so the updates
  // that follow come after its baseline of one start failure.
  async.run(sidecar->wake_signal.wait());
  // An exit does not count as a start failure: still waiting.
  set_runtime_status_starting(status);
  set_runtime_status_exited(status, "exited");
  set_runtime_status_backoff(status, 1s);
  async.run(sidecar->wake_signal.wait());
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  set_runtime_status_starting(status);
  set_runtime_status_failed(status, "new failure");
  // The count is now 2 against a baseline of 1, yet the wait goes on until the phase also reaches
  // Backoff.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  set_runtime_status_backoff(status, 1s);
  EXPECT_EQ(failure_text(waiting.get()), "new failure");
}

TEST(RuntimeReadiness, TheDeadlineNamesWholeSecondsAndTheLastError) {
  auto& async = AsyncRuntime::shared();
  auto sidecar = scripted_sidecar();
  // The bound is cut to whole seconds, so 1200 ms reads as 1 s and 300 ms as 0 s. The last error
  // is added only when there is one.
  EXPECT_EQ(failure_text(async.run(wait_runtime_ready(sidecar, 1200ms))),
            "Kiv Runtime did not become ready within 1 s.");
  set_runtime_status_exited(sidecar->status_sender, "it crashed");
  EXPECT_EQ(failure_text(async.run(wait_runtime_ready(sidecar, 300ms))),
            "Kiv Runtime did not become ready within 0 s. Last error: it crashed");
  // The stopped phase ends the wait without using up the 20 s, and its text leaves out the earlier
  // error.
  set_runtime_status_stopped(sidecar->status_sender);
  EXPECT_EQ(failure_text(async.run(wait_runtime_ready(sidecar, 20s))), "Kiv Runtime is stopped.");
}

TEST(RuntimeReadiness, CancellationEndsTheWaitAndReleasesTheSubscription) {
  auto& async = AsyncRuntime::shared();
  auto sidecar = scripted_sidecar();
  auto flag = std::make_shared<RunCancelFlag>();
  auto waiting = kiv::spawn_coroutine(async.executor(), wait_runtime_ready(sidecar, 20s, flag), asio::use_future);
  // Lets the wait get under way first, so that the cancellation has to interrupt it.
  std::this_thread::sleep_for(30ms);
  flag->cancel();
  EXPECT_EQ(failure_text(waiting.get()), "<cancelled>");
  // The cancelled wait no longer listens: a status change wakes nobody.
  set_runtime_status_starting(sidecar->status_sender);
}

TEST(ServerToolRace, CancellationOutranksTheDeadlineAndTheJob) {
  auto& async = AsyncRuntime::shared();
  auto job = [](std::chrono::milliseconds delay) -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    co_return 7;
  };
  auto flag = std::make_shared<RunCancelFlag>();
  // The index of the outcome tells who won: 0 for cancellation, 1 for the deadline, 2 for the job
  // with its value.
  auto outcome = async.run(select_server_tool_or_cancel<int>(flag, 5s, job(0ms)));
  ASSERT_EQ(outcome.index(), 2u);
  EXPECT_EQ(std::get<2>(outcome), 7);

  // The 20 ms deadline passes long before the 2000 ms job ends. The flag has not been cancelled
  // yet, so it can be shared with the case before.
  outcome = async.run(select_server_tool_or_cancel<int>(flag, 20ms, job(2000ms)));
  EXPECT_EQ(outcome.index(), 1u);

  // Cancelled and finished in the same poll: the cancellation wins.
  flag->cancel();
  outcome = async.run(select_server_tool_or_cancel<int>(flag, 0ms, job(0ms)));
  EXPECT_EQ(outcome.index(), 0u);
}

}  // namespace
}  // namespace kiv
