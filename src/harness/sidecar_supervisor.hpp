#pragma once

// The harness state of the process: the sidecar child and its supervision, the host state
// of every harness session, the live turns, the page waiters and the diagnostic log. One
// SidecarSupervisor per process, reached through the managed HarnessState.
//
// Lock order (never take an earlier one while holding a later one):
//   writer lock -> process lock -> status, log, child locks;
//   writer lock -> live_runs lock or host lock (one at a time) -> run registry;
//   process lock -> live_runs lock -> host lock.
// No pipe is written under the process lock: one command's checks, bookkeeping, write and
// send result are kept together by the writer lock alone, so a sidecar that stops reading
// blocks only the writers, never the supervisor, the exit handling or the shut-down.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "harness/diagnostic_log.hpp"
#include "harness/host_request_executor.hpp"
#include "harness/host_state.hpp"
#include "harness/pending_ui_requests.hpp"
#include "harness/run_project_cache.hpp"
#include "platform/process/child_process.hpp"
#include "platform/unique_fd.hpp"
#include "runs/run_registry.hpp"

namespace kiv {

enum class HarnessSidecarPhase { idle, starting, running, backoff, stopped };

std::string_view harness_phase_name(HarnessSidecarPhase phase);

struct HarnessSidecarStatus {
  HarnessSidecarPhase phase = HarnessSidecarPhase::idle;
  // Restart attempts since the program started; never reset.
  std::uint64_t restarts = 0;
  std::optional<std::string> last_error;
};

// {"phase", "restarts", "last_error"}.
Json harness_status_json(const HarnessSidecarStatus& status);

// How the sidecar child is started.
struct HarnessLaunchSpec {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  // The only variables of ours the child inherits; unset, all of them.
  std::optional<std::vector<std::string>> inherit_only;
  std::optional<std::filesystem::path> cwd;
};

// One event for the page, with its compact JSON text when the host has already written it
// (storing the event measures it by that text), so it is not written twice.
struct HarnessPageEvent {
  Json event;
  std::optional<std::string> text;
};
// Delivers one event to the page ("kiv-harness-event"); must not block.
using HarnessEventSink = std::function<void(HarnessPageEvent)>;
// Turns one host request and its session's start config into the executor's operation,
// not yet started.
using HostRequestSpawner = std::function<asio::awaitable<HostRequestOutcome>(Json event, Json config)>;

// The supervision's time constants; tests scale them down.
struct SidecarTiming {
  std::chrono::milliseconds poll_interval{500};
  std::chrono::milliseconds backoff_base{500};
  std::chrono::milliseconds backoff_max{30'000};
  // A run at least this long starts the back-off from its first step again.
  std::chrono::milliseconds healthy_run{30'000};
  std::chrono::milliseconds restart_wait{5'000};
  // How long the page has to give a fresh session token.
  std::chrono::milliseconds auth_refresh_wait{15'000};
};

// The child of one start, behind the child lock.
struct SidecarChild {
  std::mutex lock;
  std::unique_ptr<ChildProcess> process;
  std::uint32_t pid = 0;
};

// The write end of the child's standard input. Shared, so a write in progress keeps the
// descriptor open even when the record is disposed of meanwhile; the write then fails
// with the pipe's error once the child is gone.
struct SidecarStdin {
  UniqueFd fd;
};

// The child currently running. Disposing of it while `alive` is still true stops the child
// (label "shutdown").
struct RunningSidecar {
  std::shared_ptr<SidecarStdin> stdin_pipe;
  std::shared_ptr<SidecarChild> child;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<HarnessDiagnosticLog> log;
  std::chrono::steady_clock::time_point started_at;

  RunningSidecar() = default;
  RunningSidecar(RunningSidecar&&) = default;
  RunningSidecar& operator=(RunningSidecar&&) = default;
  ~RunningSidecar();
};

// A timed session start, served once by the reader.
struct StartTiming {
  std::chrono::steady_clock::time_point started;
  std::optional<std::uint64_t> perf_started_at_ms;
};

struct SidecarSupervisor {
  SidecarTiming timing;
  // Where cancellations go; the process-wide registry outside tests.
  RunRegistry* runs = &global_run_registry();

  // sessionId -> runId of the turn in flight.
  std::mutex live_runs_mutex;
  std::map<std::string, std::string> live_runs;

  std::shared_ptr<HarnessDiagnosticLog> log = std::make_shared<HarnessDiagnosticLog>();

  // The process lock: the running child slot; `changed` is waited on with it.
  std::mutex process_mutex;
  std::optional<RunningSidecar> process;
  std::condition_variable changed;

  // The writer lock: one command line at a time, from its checks to its send result.
  std::mutex writer_mutex;

  std::mutex host_mutex;
  HarnessHost host;

  PendingUiMap pending_ui_requests;
  PendingUiMap pending_ui_controls;

  // The project each agent run works in, read once per run.
  RunProjectCache run_projects;

  std::mutex start_timings_mutex;
  std::map<std::string, StartTiming> start_timings;

  std::mutex spawner_mutex;
  std::shared_ptr<const HostRequestSpawner> host_request_spawner;
  // Where host-request replies run: their task on the asynchronous runtime, their
  // blocking write on the worker pool.
  std::optional<asio::any_io_executor> task_executor;
  asio::thread_pool* blocking_pool = nullptr;

  std::mutex status_mutex;
  HarnessSidecarStatus status;

  std::atomic<bool> supervisor_started{false};
  std::atomic<bool> wake_requested{false};
  std::atomic<bool> stopped{false};
};

// The managed state: the one supervisor of the process.
struct HarnessState {
  std::shared_ptr<SidecarSupervisor> supervisor = std::make_shared<SidecarSupervisor>();
};

// Registers a fresh HarnessState (start-up).
void register_harness_state(AppHandle& app);
// The supervisor of the managed HarnessState; its absence is a wiring error (throws).
std::shared_ptr<SidecarSupervisor> harness_state(const AppHandle& app);

}  // namespace kiv
