/*
 * Keeps one runtime process alive and lets callers wait for it. A supervisor coroutine launches a
 * client, performs the handshake, publishes the client and its status, waits for it to close, and
 * backs off before the next try. Callers start the supervisor on demand and follow its status
 * channel; the health check closes a client that stops answering, which sends the supervisor round
 * again. Shut-down raises its flag first, then stops the clients, and wakes the supervisor last so
 * it can leave. Each mutex guards a short copy or assignment and is not held across a wait in a
 * coroutine.
 */
#include "runtime/runtime_sidecar.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <thread>
#include <limits>

#include "app/coroutine_spawn.hpp"
#include "runtime/mcp_wire.hpp"

namespace kiv {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLastRuntimeLog = " Last runtime log: ";

// Adds only the newest line of the tail; an empty tail leaves the text as it is.
std::string with_last_log(std::string text, const std::vector<std::string>& tail) {
  if (!tail.empty()) text += std::string(kLastRuntimeLog) + tail.back();
  return text;
}

asio::awaitable<std::expected<std::shared_ptr<McpClient>, std::string>> launch_and_initialize_runtime(
    RuntimeSidecar& sidecar) {
  RuntimeLauncher launcher;
  {
    // Copied under the lock and called outside it, so a slow launch does not block shut-down,
    // which takes the same mutex to clear the launcher.
    std::lock_guard lock(sidecar.launcher_mutex);
    launcher = sidecar.launcher;
  }
  // An empty launcher is the mark shut-down leaves behind.
  if (!launcher) co_return std::unexpected(std::string("Kiv is shutting down; Kiv Runtime is stopped."));
  auto launched = launcher();
  if (!launched) co_return std::unexpected(std::move(launched.error()));
  auto client = std::move(*launched);
  {
    std::lock_guard lock(sidecar.current_client_mutex);
    // Makes the client reachable for shut-down while the handshake runs, before it becomes
    // current_client.
    sidecar.starting_client = client;
  }
  // Clears starting_client on each way out, including an exception. On success the supervisor
  // publishes current_client afterwards.
  struct Started {
    RuntimeSidecar& sidecar;
    ~Started() {
      std::lock_guard lock(sidecar.current_client_mutex);
      sidecar.starting_client.reset();
    }
  } started{sidecar};
  auto greeted = co_await initialize_runtime_client(*client, sidecar.config.version, sidecar.config.handshake_timeout);
  if (greeted) co_return client;
  // The log is read before stdin is closed, so the message shows what led to the failure and not
  // output caused by the closing.
  const auto tail = runtime_stderr_tail(*client);
  co_await close_runtime_stdin(*client);
  co_return std::unexpected(
      with_last_log("Kiv Runtime failed its MCP handshake: " + runtime_client_error_text(greeted.error()), tail));
}

void clear_if_current(RuntimeSidecar& sidecar, const std::shared_ptr<McpClient>& client) {
  std::lock_guard lock(sidecar.current_client_mutex);
  // Compares first, so that a client which has since been replaced cannot clear its successor.
  if (sidecar.current_client == client) sidecar.current_client.reset();
}

// Holds a shared_ptr to the sidecar, which therefore lives at least until this loop ends.
// failure_streak counts the failures in a row that set the next delay.
asio::awaitable<void> runtime_supervisor(std::shared_ptr<RuntimeSidecar> sidecar) {
  std::uint32_t failure_streak = 0;
  auto& status = sidecar->status_sender;
  while (!sidecar->shutting_down.load()) {
    set_runtime_status_starting(status);
    auto started = co_await launch_and_initialize_runtime(*sidecar);
    if (!started) {
      ++failure_streak;
      set_runtime_status_failed(status, started.error());
    } else {
      auto client = std::move(*started);
      {
        // Published before the running status, so a waiter woken by that status finds the client.
        std::lock_guard lock(sidecar->current_client_mutex);
        sidecar->current_client = client;
      }
      std::optional<std::string> protocol_version;
      {
        std::lock_guard lock(client->protocol_version_mutex);
        protocol_version = client->protocol_version;
      }
      set_runtime_status_running(status, std::move(protocol_version), *client);
      // Shut-down raises its flag before it collects clients. A client published too late to be
      // collected is therefore noticed here, and its stdin is closed before the wait for its end.
      if (sidecar->shutting_down.load()) co_await close_runtime_stdin(*client);
      co_await wait_runtime_client_closed(*client);
      clear_if_current(*sidecar, client);
      if (sidecar->shutting_down.load()) break;
      // A run that lasted long enough wipes earlier failures: its end counts as the first, so the
      // next delay is the base delay. A shorter run adds to the streak.
      if (std::chrono::steady_clock::now() - client->started_at >= sidecar->config.stable_run_reset) {
        failure_streak = 1;
      } else {
        ++failure_streak;
      }
      set_runtime_status_exited(status, with_last_log(runtime_client_last_error(*client).value_or("Kiv Runtime stopped."),
                                                      runtime_stderr_tail(*client)));
    }
    if (sidecar->shutting_down.load()) break;
    const auto delay = runtime_backoff_delay(sidecar->config, failure_streak);
    set_runtime_status_backoff(status, delay);
    asio::steady_timer timer(sidecar->executor);
    timer.expires_after(delay);
    auto slept = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto woken = sidecar->wake_signal.wait();
    // Whichever ends first, the delay or a wake-up, starts the next attempt; the other wait is
    // cancelled.
    auto race = std::move(slept) || std::move(woken);
    co_await std::move(race);
  }
  // Every way out of the loop comes through here, so waiters on the status see a final Stopped.
  set_runtime_status_stopped(status);
}

}  // namespace

RuntimeSidecar::RuntimeSidecar(RuntimeLauncher launcher_, RuntimeSidecarConfig config_,
                               asio::any_io_executor executor_)
    : config(std::move(config_)),
      executor(executor_),
      launcher(std::move(launcher_)),
      status_sender(new_runtime_status_channel(RuntimeStatus{}).sender) {}

std::shared_ptr<RuntimeSidecar> new_runtime_sidecar(RuntimeLauncher launcher, RuntimeSidecarConfig config,
                                                    asio::any_io_executor executor) {
  return std::make_shared<RuntimeSidecar>(std::move(launcher), std::move(config), std::move(executor));
}

// Starts the supervisor at most once. The mutex is shared with the raising of the shut-down flag,
// so the flag cannot change between its test and the spawn.
void ensure_runtime_supervisor(const std::shared_ptr<RuntimeSidecar>& sidecar) {
  std::lock_guard lock(sidecar->lifecycle_mutex);
  if (sidecar->supervisor_started.exchange(true)) return;
  // A supervisor started after shut-down would publish stopped at once and start nothing.
  if (sidecar->shutting_down.load()) {
    set_runtime_status_stopped(sidecar->status_sender);
    return;
  }
  spawn_coroutine(sidecar->executor, runtime_supervisor(sidecar), log_escaped_exception("the Kiv Runtime supervisor"));
}

std::shared_ptr<McpClient> current_runtime_client(RuntimeSidecar& sidecar) {
  std::shared_ptr<McpClient> client;
  {
    std::lock_guard lock(sidecar.current_client_mutex);
    client = sidecar.current_client;
  }
  // A client may have closed before the supervisor got round to clearing it, so a closed one is
  // reported as none.
  if (client && client->shared->closed.load()) return nullptr;
  return client;
}

RuntimeStatus runtime_status_snapshot(const RuntimeSidecar& sidecar) { return sidecar.status_sender.copy(); }

// Blocks the calling thread while processes stop. The order matters: flag first, so that the
// supervisor leaves its loop instead of starting another client once the current one closes.
void shutdown_runtime_sidecar(RuntimeSidecar& sidecar) {
  {
    std::lock_guard lock(sidecar.lifecycle_mutex);
    sidecar.shutting_down.store(true);
  }
  std::vector<std::shared_ptr<McpClient>> clients;
  {
    // Takes owning copies, so the slow stopping below runs without the mutex, which the supervisor
    // needs to clear its client.
    std::lock_guard lock(sidecar.current_client_mutex);
    if (sidecar.current_client) clients.push_back(sidecar.current_client);
    if (auto starting = sidecar.starting_client.lock()) clients.push_back(std::move(starting));
  }
  for (const auto& client : clients) {
    stop_runtime_process(*client, kRuntimeShutdownWait);
    // The group is gone; its watchers close the client within moments. Waiting for that
    // keeps their last wake-ups before the asynchronous runtime is taken down.
    for (int step = 0; step < 25 && !client->shared->closed.load(); ++step) std::this_thread::sleep_for(kRuntimeStopPollStep);
  }
  clients.clear();
  // Cuts a backoff delay short. If the supervisor is not sleeping yet, the kept permit ends its
  // next sleep at once.
  sidecar.wake_signal.notify();
  std::lock_guard lock(sidecar.launcher_mutex);
  // Makes any later launch fail and releases what this launcher captured, such as the app handle
  // from create_runtime_sidecar.
  sidecar.launcher = nullptr;
}

// Doubles the base delay for each further failure and caps it. With a base of 1 s, streaks 0 and 1
// give 1 s and streak 4 gives 1 s * 2^3 = 8 s, unless restart_backoff_max is lower.
std::chrono::nanoseconds runtime_backoff_delay(const RuntimeSidecarConfig& config, std::uint32_t failure_streak) {
  const std::uint32_t exponent = std::min<std::uint32_t>(failure_streak == 0 ? 0 : failure_streak - 1, 16);
  const auto base = config.restart_backoff_base.count();
  const auto largest = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  const auto factor = std::chrono::nanoseconds::rep{1} << exponent;
  // Compares by division, because the multiplication itself could overflow; a product too large
  // becomes the largest value and is then capped. The exponent stops at 16, so factor is at most
  // 65536.
  const auto product = base > largest / factor ? largest : base * factor;
  return std::min(std::chrono::nanoseconds(product), config.restart_backoff_max);
}

// Sends the request, stores what the server says about itself, then sends the initialized
// notification. The handshake succeeds only if both sends do; the reply is returned for the
// caller's use.
asio::awaitable<std::expected<Json, McpError>> initialize_runtime_client(McpClient& client,
                                                                         const std::string& version,
                                                                         std::chrono::nanoseconds timeout) {
  Json params{{"capabilities", Json::object()},
              {"clientInfo", {{"name", "kiv-desktop"}, {"version", version}}},
              {"protocolVersion", kRuntimeProtocolVersion}};
  const std::string method = "initialize";
  auto request = runtime_request_with_timeout(client, method, std::move(params), timeout);
  auto reply = co_await std::move(request);
  if (!reply) co_return reply;
  {
    std::lock_guard lock(client.server_info_mutex);
    const auto info = reply->is_object() ? reply->find("serverInfo") : reply->end();
    // Anything but an object holding serverInfo stores null, so no value from before remains.
    client.server_info = reply->is_object() && info != reply->end() ? *info : Json(nullptr);
  }
  {
    std::lock_guard lock(client.protocol_version_mutex);
    const auto found = reply->is_object() ? reply->find("protocolVersion") : reply->end();
    // A version that is missing or not text clears the field; the handshake still goes on.
    if (reply->is_object() && found != reply->end() && found->is_string()) {
      client.protocol_version = found->get<std::string>();
    } else {
      client.protocol_version.reset();
    }
  }
  const std::string initialized = "notifications/initialized";
  auto notice = send_runtime_notification(client, initialized, Json(nullptr));
  if (auto sent = co_await std::move(notice); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return reply;
}

asio::awaitable<void> wait_runtime_client_closed(McpClient& client) {
  // The condition captures the shared state itself, not the client, so it stays valid for as long
  // as the wait holds it.
  auto shared = client.shared;
  std::function<bool()> closed = [shared] { return shared->closed.load(); };
  auto waiting = wait_until(shared->closed_signal, std::move(closed));
  co_await std::move(waiting);
}

namespace {

RuntimeHealth closed_runtime_health(const McpClient& client) {
  // Restarted means the close carries the reason that check_runtime_health gives; every other
  // reason, or none, is Closed.
  return runtime_client_last_error(client) == kRuntimeStoppedAnswering ? RuntimeHealth::Restarted : RuntimeHealth::Closed;
}

bool answered(const std::optional<McpAnswer>& answer) {
  if (!answer) return false;
  if (std::holds_alternative<Json>(*answer)) return true;
  // An RPC error counts as an answer, since the process had to be reading and replying to send it.
  // Other errors do not.
  return std::get<McpError>(*answer).rpc() != nullptr;
}

// Writes the health call and hands on whatever ends it. It runs apart from the check, so a
// write that never completes holds only this task, which ends once the process is gone.
asio::awaitable<void> forward_health_call(std::shared_ptr<McpClient> client, std::uint64_t id, AnswerSender forward) {
  const std::string method = "ping";
  auto sending = send_runtime_request(*client, method, id, Json::object());
  auto sent = co_await std::move(sending);
  if (!sent) {
    forward.send(std::move(sent.error()));
    co_return;
  }
  auto receiving = sent->receive();
  // If the receive ends without an answer, nothing is forwarded.
  if (auto answer = co_await std::move(receiving)) forward.send(std::move(*answer));
}

}  // namespace

// Asks the client for a sign of life within health_deadline. A client that gives none is closed
// and its process signalled to stop, so a failed check has lasting effects.
asio::awaitable<RuntimeHealth> check_runtime_health(std::shared_ptr<RuntimeSidecar> sidecar,
                                                    std::shared_ptr<McpClient> client) {
  if (client->shared->closed.load()) co_return closed_runtime_health(*client);
  // The id is drawn here rather than in the spawned call, so that the pending request can be
  // removed if the deadline passes.
  const std::uint64_t id = client->next_id.fetch_add(1);
  auto [forward, receiver] = new_answer_channel(client->executor);
  spawn_coroutine(client->executor, forward_health_call(client, id, std::move(forward)),
                  log_escaped_exception("the Kiv Runtime health call"));
  asio::steady_timer deadline(client->executor);
  deadline.expires_after(sidecar->config.health_deadline);
  auto answer_wait = receiver.receive();
  auto deadline_wait = deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto race = std::move(answer_wait) || std::move(deadline_wait);
  auto raced = co_await std::move(race);
  std::optional<McpAnswer> answer;
  if (raced.index() == 0) {
    answer = std::move(std::get<0>(raced));
  } else if (auto arrived = receiver.try_receive()) {
    // One last look after the deadline won the race: an answer that arrived at the same moment
    // still counts.
    answer = std::move(*arrived);
  }
  if (answered(answer)) co_return RuntimeHealth::Answering;
  // Closed before or while it was asked: the close's own reason says what happened.
  if (client->shared->closed.load()) co_return closed_runtime_health(*client);
  // Drops the pending entry first, then closes with the reason, then signals the process. Closing
  // ahead of the signal lets the reason be set before the process's own end can supply another;
  // closed_runtime_health reads it back.
  remove_pending_runtime_request(*client, id);
  close_runtime_client(*client->shared, std::string(kRuntimeStoppedAnswering));
  signal_runtime_stop(*client);
  co_return closed_runtime_health(*client);
}

namespace {

// The readiness steps, without the cancellation branch.
asio::awaitable<RuntimeReadiness> runtime_readiness_steps(std::shared_ptr<RuntimeSidecar> sidecar,
                                                          std::chrono::nanoseconds bound) {
  if (sidecar->shutting_down.load()) co_return std::string("Kiv is shutting down; Kiv Runtime is stopped.");
  if (auto client = current_runtime_client(*sidecar)) co_return client;
  ensure_runtime_supervisor(sidecar);
  auto receiver = sidecar->status_sender.subscribe();
  // Failures from before this call are not held against it; only a count above this baseline ends
  // the wait with an error.
  const std::uint64_t baseline = receiver.copy_and_mark_seen().start_failures;
  asio::steady_timer deadline(sidecar->executor);
  deadline.expires_after(bound);
  std::optional<std::string> last_error;
  for (;;) {
    // Tested on every round before the status, so a usable client wins over whatever phase was
    // published last.
    if (auto client = current_runtime_client(*sidecar)) co_return client;
    const auto status = receiver.copy_and_mark_seen();
    last_error = status.last_error;
    if (status.phase == RuntimePhase::Stopped) co_return std::string("Kiv Runtime is stopped.");
    if (status.start_failures > baseline) {
      // A start has failed since the call began. With a baseline of 3, a count of 4 in Backoff
      // returns the error at once instead of using up the bound.
      if (status.phase == RuntimePhase::Backoff) {
        co_return status.last_error.value_or("Kiv Runtime failed to start.");
      }
    } else if (status.phase == RuntimePhase::Backoff) {
      // Still in the delay of an earlier failure: the supervisor is woken to try now, and the
      // result of that try decides.
      sidecar->wake_signal.notify();
    }
    auto change = receiver.changed();
    auto timeout = deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto race = std::move(change) || std::move(timeout);
    auto raced = co_await std::move(race);
    // The deadline was set once before the loop, so status changes do not extend it. The text
    // gives whole seconds: a bound of 1500 ms reads "1 s".
    if (raced.index() == 1) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
      std::string text = "Kiv Runtime did not become ready within " + std::to_string(seconds) + " s.";
      if (last_error) text += " Last error: " + *last_error;
      co_return text;
    }
    if (!std::get<0>(raced)) co_return std::string("Kiv Runtime supervisor stopped.");
  }
}

}  // namespace

asio::awaitable<RuntimeReadiness> wait_runtime_ready(std::shared_ptr<RuntimeSidecar> sidecar,
                                                     std::chrono::nanoseconds bound,
                                                     std::shared_ptr<RunCancelFlag> cancel) {
  auto steps = runtime_readiness_steps(std::move(sidecar), bound);
  // Without a cancel flag there is nothing to race, so the steps' result is returned directly.
  if (!cancel) co_return co_await std::move(steps);
  // Wrapped so the race keeps the steps' result whole instead of merging its alternatives.
  auto wrapped = [](asio::awaitable<RuntimeReadiness> inner) -> asio::awaitable<std::optional<RuntimeReadiness>> {
    co_return co_await std::move(inner);
  };
  auto ready = wrapped(std::move(steps));
  auto cancelled = wait_for_run_cancel(cancel);
  auto race = std::move(ready) || std::move(cancelled);
  auto raced = co_await std::move(race);
  // The cancellation ended the wait, not the runtime: the supervisor keeps running for other
  // callers.
  if (raced.index() == 1) co_return RuntimeWaitCancelled{};
  // The wrapper fills the optional whenever it returns, so it holds a value here.
  co_return std::move(*std::get<0>(std::move(raced)));
}

}  // namespace kiv
