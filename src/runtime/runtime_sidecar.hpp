#pragma once

// The one handle through which the program reaches the Kiv Runtime, and the supervisor
// that keeps one runtime process alive for the life of the program: start, handshake,
// publish, wait for the close, back off, start again; only shut-down ends it.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "base/json.hpp"
#include "runs/run_registry.hpp"
#include "runtime/mcp_client.hpp"
#include "runtime/notifier.hpp"
#include "runtime/runtime_status.hpp"

namespace kiv {

// Fixed settings of the runtime handle; tests shrink the durations.
struct RuntimeSidecarConfig {
  std::string version = "0.10.0";
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds{20};
  std::chrono::nanoseconds restart_backoff_base = std::chrono::milliseconds{500};
  std::chrono::nanoseconds restart_backoff_max = std::chrono::seconds{30};
  std::chrono::nanoseconds stable_run_reset = std::chrono::seconds{30};
  std::chrono::nanoseconds tool_ready_wait_cap = std::chrono::seconds{20};
  std::chrono::nanoseconds deadline_grace = std::chrono::seconds{5};
  std::chrono::nanoseconds user_cancel_grace = std::chrono::milliseconds{1500};
  std::chrono::nanoseconds deadline_cancel_grace = std::chrono::seconds{2};
  // How long the runtime may take to answer a health call (a "ping") before it counts as
  // no longer answering.
  std::chrono::nanoseconds health_deadline = std::chrono::seconds{10};
};

inline constexpr std::string_view kRuntimeProtocolVersion = "2025-06-18";
inline constexpr std::chrono::milliseconds kRuntimeShutdownWait{800};
// The close reason of a runtime that did not answer its health call: every request still
// pending on it ends with this text, and the supervisor starts a new runtime.
inline constexpr std::string_view kRuntimeStoppedAnswering = "Kiv Runtime stopped answering and was restarted.";

// Starts one runtime process: a new client, or the start failure's text.
using RuntimeLauncher = std::function<std::expected<std::shared_ptr<McpClient>, std::string>()>;

struct RuntimeSidecar {
  RuntimeSidecar(RuntimeLauncher launcher_, RuntimeSidecarConfig config_, asio::any_io_executor executor_);

  const RuntimeSidecarConfig config;
  const asio::any_io_executor executor;
  // Held until shut-down, which releases it with the application handle it may hold.
  std::mutex launcher_mutex;
  RuntimeLauncher launcher;
  RuntimeStatusSender status_sender;
  std::mutex current_client_mutex;
  std::shared_ptr<McpClient> current_client;
  // The child whose handshake is in flight (same mutex); shut-down stops it too, so its
  // pending request is settled while the asynchronous runtime still exists.
  std::weak_ptr<McpClient> starting_client;
  WakeSignal wake_signal;
  std::atomic<bool> supervisor_started{false};
  std::atomic<bool> shutting_down{false};
  // Orders the supervisor's start against shut-down: once shut-down began, nothing is
  // spawned on an asynchronous runtime that is about to go away.
  std::mutex lifecycle_mutex;
};

std::shared_ptr<RuntimeSidecar> new_runtime_sidecar(RuntimeLauncher launcher, RuntimeSidecarConfig config,
                                                    asio::any_io_executor executor);

// Starts the supervisor on the handle's executor, exactly once however many call it.
void ensure_runtime_supervisor(const std::shared_ptr<RuntimeSidecar>& sidecar);
// The client in the slot unless it has closed.
std::shared_ptr<McpClient> current_runtime_client(RuntimeSidecar& sidecar);
RuntimeStatus runtime_status_snapshot(const RuntimeSidecar& sidecar);
// Blocking, at exit: sets shutting-down, stops the current process (800 ms), wakes the
// supervisor so it publishes stopped, and releases the launcher.
void shutdown_runtime_sidecar(RuntimeSidecar& sidecar);

// The back-off after `failure_streak` failures in a row: base × 2^min(streak−1, 16),
// saturating, at most the maximum.
std::chrono::nanoseconds runtime_backoff_delay(const RuntimeSidecarConfig& config, std::uint32_t failure_streak);

// The MCP handshake: initialize, store serverInfo and protocolVersion, then
// notifications/initialized.
asio::awaitable<std::expected<Json, McpError>> initialize_runtime_client(McpClient& client,
                                                                         const std::string& version,
                                                                         std::chrono::nanoseconds timeout);
asio::awaitable<void> wait_runtime_client_closed(McpClient& client);

// Whether a runtime still reads and answers: it answered the health call (a result or an
// error reply), it was ended for not answering (now or by an earlier check), or it had
// already closed for another reason.
enum class RuntimeHealth { Answering, Restarted, Closed };

// Sends a "ping" and waits up to the health deadline, counting the write too (a runtime
// that stopped reading may leave the write waiting). Without an answer the client is
// closed with kRuntimeStoppedAnswering and its process stopped, and the supervisor, which
// waits for that close, starts the next runtime.
asio::awaitable<RuntimeHealth> check_runtime_health(std::shared_ptr<RuntimeSidecar> sidecar,
                                                    std::shared_ptr<McpClient> client);

// The readiness wait: the live client, a failure text, or (with a flag) the cancellation.
struct RuntimeWaitCancelled {};
using RuntimeReadiness = std::variant<std::shared_ptr<McpClient>, std::string, RuntimeWaitCancelled>;
asio::awaitable<RuntimeReadiness> wait_runtime_ready(std::shared_ptr<RuntimeSidecar> sidecar,
                                                     std::chrono::nanoseconds bound,
                                                     std::shared_ptr<RunCancelFlag> cancel = nullptr);

}  // namespace kiv
