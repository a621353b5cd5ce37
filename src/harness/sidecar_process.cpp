/*
 * Starts, watches, restarts and stops the sidecar child. The first ensure_sidecar_running starts
 * it and launches one detached supervisor thread, which polls the child, cleans up after an exit
 * and starts it again after a growing delay; later calls wake that thread and wait for its
 * attempt. process_mutex guards the running child and is what waits on the changed condition
 * release, while status, host state and live runs have mutexes of their own. The alive flag,
 * shared with the stdout reader, lets a child be cleaned up once.
 */
#include "harness/sidecar_process.hpp"

#include <algorithm>
#include <iostream>
#include <thread>

#include "app/blocking_pool.hpp"
#include "harness/event_reader.hpp"
#include "harness/host_turn_end.hpp"
#include "harness/sidecar_launch.hpp"
#include "harness/stderr_log.hpp"
#include "platform/known_folders.hpp"

namespace kiv {

namespace {

using Clock = std::chrono::steady_clock;

void set_phase(SidecarSupervisor& supervisor, HarnessSidecarPhase phase) {
  std::lock_guard lock(supervisor.status_mutex);
  supervisor.status.phase = phase;
}

// A compact JSON text of the launch, keys "args", "cwd", "program" in that order.
std::string describe_launch(const HarnessLaunchSpec& launch) {
  // The launch's environment is left out, so its values do not appear in the log line built from
  // this.
  return "{\"args\":" + Json(launch.args).dump() + ",\"cwd\":" +
         (launch.cwd ? Json(launch.cwd->string()).dump() : std::string("null")) +
         ",\"program\":" + Json(launch.program).dump() + "}";
}

// A new child: a new epoch for the host, and every session a fresh generation, so
// events of the old child and commands of the old generation are refused.
std::uint64_t begin_sidecar_epoch(SidecarSupervisor& supervisor) {
  std::lock_guard lock(supervisor.host_mutex);
  HarnessHost& host = supervisor.host;
  host.sidecar_epoch += 1;
  for (auto& [id, session] : host.sessions) {
    // The counter belongs to the host, not the session, so the sessions get distinct values: from
    // 7, two sessions get 8 and 9.
    host.generation_counter += 1;
    session.generation = host.generation_counter;
  }
  return host.sidecar_epoch;
}

// Cancels the runs of every session's active turn and controls.
void end_every_turn(SidecarSupervisor& supervisor) {
  std::lock_guard lock(supervisor.host_mutex);
  for (auto& [id, session] : supervisor.host.sessions) {
    for (const auto& run_id : end_active_turn(session, true)) supervisor.runs->cancel_run(run_id);
  }
}

// failures must be at least 1. The delay doubles with each failure up to backoff_max; with a base
// of 500 ms, failures 1, 2 and 3 give 500, 1000 and 2000 ms if the maximum allows. The cap of 16
// keeps the shift in range however long the failures go on.
std::chrono::milliseconds backoff_delay(const SidecarTiming& timing, std::uint32_t failures) {
  const auto exponent = std::min<std::uint32_t>(failures - 1, 16);
  return std::min(timing.backoff_base * (std::int64_t{1} << exponent), timing.backoff_max);
}

void run_sidecar_supervisor(std::weak_ptr<SidecarSupervisor> weak, HarnessLaunchSpec launch, HarnessEventSink sink) {
  std::uint32_t failures = 0;
  for (;;) {
    // Taken anew each round and dropped at its end, so the thread does not keep the supervisor
    // alive for good and ends once nobody else owns it.
    const auto supervisor = weak.lock();
    if (!supervisor || supervisor->stopped) return;
    std::unique_lock lock(supervisor->process_mutex);
    std::uint32_t next = failures == UINT32_MAX ? failures : failures + 1;
    if (supervisor->process && *supervisor->process->alive) {
      const auto child = supervisor->process->child;
      bool ended = false;
      {
        // child->lock is held only for this test, because handle_sidecar_exit takes it again for
        // the same child.
        std::lock_guard child_lock(child->lock);
        ended = child->process->try_wait().has_value();
      }
      if (ended) handle_sidecar_exit(*supervisor, child, supervisor->process->alive, sink);
    }
    if (supervisor->process && *supervisor->process->alive) {
      supervisor->changed.wait_for(lock, supervisor->timing.poll_interval);
      continue;
    }
    // A child that ran for healthy_run or longer wipes the earlier failures, so the delay starts
    // again at the base.
    if (supervisor->process && Clock::now() - supervisor->process->started_at >= supervisor->timing.healthy_run) {
      next = 1;
    }
    // The flag is false or there is no process at this point, so the destructor does not stop the
    // child a second time.
    supervisor->process.reset();
    const auto delay = backoff_delay(supervisor->timing, next);
    log_harness_entry(*supervisor->log, "restart in " + std::to_string(delay.count()) + " ms");
    set_phase(*supervisor, HarnessSidecarPhase::backoff);
    supervisor->changed.notify_all();
    const auto deadline = Clock::now() + delay;
    // The exchange uses up the wake request that ensure_sidecar_running sets to cut the delay
    // short; the loop absorbs wake-ups meant for others.
    while (!supervisor->stopped && !supervisor->wake_requested.exchange(false) && Clock::now() < deadline) {
      supervisor->changed.wait_until(lock, deadline);
    }
    if (supervisor->stopped) return;
    {
      std::lock_guard status_lock(supervisor->status_mutex);
      // Counted before the attempt. Waiters need process_mutex to look, so they see the new count
      // only once the attempt is over.
      supervisor->status.restarts += 1;
    }
    (void)start_sidecar_process(supervisor, launch, sink);
    supervisor->changed.notify_all();
    lock.unlock();
    // Also raised after a start that worked; only a healthy run brings the count back to 1.
    failures = next;
  }
}

}  // namespace

std::string describe_exit_status(const ExitStatus& status) {
  if (status.code) {
    const std::string code = std::to_string(*status.code);
    return "exit_code=Some(" + code + ") signal=None status=exit code: " + code;
  }
  if (status.signal) {
    const std::string signal = std::to_string(*status.signal);
    return "exit_code=None signal=Some(" + signal + ") status=signal: " + signal;
  }
  return "exit_code=None signal=None status=unknown";
}

RunningSidecar::~RunningSidecar() {
  // Whoever turns the flag off does the stopping; a child that handle_sidecar_exit has dealt with
  // is left alone. An object without a flag has nothing to stop.
  if (!alive || !alive->exchange(false)) return;
  std::lock_guard lock(child->lock);
  stop_sidecar_child(*child, *log, "shutdown");
}

// The caller must hold process_mutex, since supervisor->process is replaced here. A failed start
// leaves that member as it was.
std::expected<void, std::string> start_sidecar_process(const std::shared_ptr<SidecarSupervisor>& supervisor,
                                                       const HarnessLaunchSpec& launch, const HarnessEventSink& sink) {
  set_phase(*supervisor, HarnessSidecarPhase::starting);
  log_harness_entry(*supervisor->log, "starting " + describe_launch(launch));
  ChildSpec spec;
  spec.program = launch.program;
  spec.args = launch.args;
  spec.env = launch.env;
  spec.inherit_only = launch.inherit_only;
  spec.working_dir = launch.cwd;
  auto spawned = ChildProcess::spawn(spec);
  if (!spawned) {
    log_harness_entry(*supervisor->log, "spawn failed: " + spawned.error());
    std::lock_guard lock(supervisor->status_mutex);
    supervisor->status.last_error = std::string(kCannotStartSidecar);
    return std::unexpected(std::string(kCannotStartSidecar) + ": " + spawned.error());
  }
  std::unique_ptr<ChildProcess> process = std::move(*spawned);
  UniqueFd input = process->take_stdin();
  UniqueFd output = process->take_stdout();
  UniqueFd errors = process->take_stderr();
  if (!input.valid()) return std::unexpected("Missing sidecar stdin");
  if (!output.valid()) return std::unexpected("Missing sidecar stdout");
  if (!errors.valid()) return std::unexpected("Missing sidecar stderr");
  const auto pid = static_cast<std::uint32_t>(process->pid());
  log_harness_entry(*supervisor->log, "started pid=" + std::to_string(pid));

  auto child = std::make_shared<SidecarChild>();
  child->process = std::move(process);
  child->pid = pid;
  auto alive = std::make_shared<std::atomic<bool>>(true);
  // The epoch has to begin before the reader starts, as the reader's context carries it.
  const std::uint64_t epoch = begin_sidecar_epoch(*supervisor);
  SidecarReaderContext context{alive, supervisor, epoch, sink};
  std::thread(run_sidecar_stdout_thread, std::move(output), supervisor->log, std::move(context), child).detach();
  std::thread(log_sidecar_stderr_lines, supervisor->log, pid, std::move(errors)).detach();
  std::cerr << "Kiv harness: started pid=" << pid << std::endl;

  RunningSidecar running;
  running.stdin_pipe = std::make_shared<SidecarStdin>(SidecarStdin{std::move(input)});
  running.child = std::move(child);
  running.alive = std::move(alive);
  running.log = supervisor->log;
  running.started_at = Clock::now();
  supervisor->process = std::move(running);
  std::lock_guard lock(supervisor->status_mutex);
  supervisor->status.phase = HarnessSidecarPhase::running;
  supervisor->status.last_error.reset();
  return {};
}

std::expected<void, std::string> ensure_sidecar_running(const std::shared_ptr<SidecarSupervisor>& supervisor,
                                                        const HarnessLaunchSpec& launch, const HarnessEventSink& sink,
                                                        std::optional<std::filesystem::path> log_path,
                                                        std::optional<std::string> session_token) {
  std::unique_lock lock(supervisor->process_mutex);
  {
    std::lock_guard log_lock(supervisor->log->mutex);
    supervisor->log->log_path = std::move(log_path);
    push_unique_string(supervisor->log->known_secrets, session_token);
  }
  if (supervisor->stopped) return std::unexpected(std::string(kSidecarStopped));
  // The first caller gets the result of the first start. The supervisor thread is launched even if
  // that start failed, and goes on trying.
  if (!supervisor->supervisor_started.exchange(true)) {
    auto started = start_sidecar_process(supervisor, launch, sink);
    std::thread(run_sidecar_supervisor, std::weak_ptr(supervisor), launch, sink).detach();
    return started;
  }
  const auto is_running = [&] { return supervisor->process && *supervisor->process->alive; };
  std::uint64_t base_restarts = 0;
  {
    // Read while process_mutex is held, under which the supervisor raises the count, so no restart
    // goes unnoticed between this and the wait.
    std::lock_guard status_lock(supervisor->status_mutex);
    base_restarts = supervisor->status.restarts;
  }
  const auto deadline = Clock::now() + supervisor->timing.restart_wait;
  if (!is_running()) {
    supervisor->wake_requested = true;
    supervisor->changed.notify_all();
  }
  std::optional<std::string> last_error;
  for (;;) {
    if (supervisor->stopped) return std::unexpected(std::string(kSidecarStopped));
    if (is_running()) return {};
    std::uint64_t restarts = 0;
    {
      std::lock_guard status_lock(supervisor->status_mutex);
      restarts = supervisor->status.restarts;
      last_error = supervisor->status.last_error;
    }
    // Tested after is_running, so a higher count here means that the new attempt failed or its
    // child is gone again: with a base of 3, a count of 4 ends the wait with last_error.
    if (restarts > base_restarts || Clock::now() >= deadline) break;
    supervisor->changed.wait_until(lock, deadline);
  }
  return std::unexpected(last_error.value_or(std::string(kSidecarDidNotRestart)));
}

void stop_sidecar_child(SidecarChild& child, HarnessDiagnosticLog& log, std::string_view label) {
  // Asked before the kill, so a child that ended by itself keeps its own status in the log. The
  // tree is killed in either case, as descendants may outlive the child. Callers hold child.lock.
  const std::optional<ExitStatus> ended = child.process->try_wait();
  kill_process_tree(*child.process);
  const ExitStatus status = ended ? *ended : child.process->wait();
  log_harness_entry(log, "pid=" + std::to_string(child.pid) + " " + std::string(label) + ": " +
                             describe_exit_status(status));
}

void handle_sidecar_exit(SidecarSupervisor& supervisor, const std::shared_ptr<SidecarChild>& child,
                         const std::shared_ptr<std::atomic<bool>>& alive, const HarnessEventSink& sink) {
  if (!alive->exchange(false)) return;
  {
    std::lock_guard lock(child->lock);
    stop_sidecar_child(*child, *supervisor.log, "sidecar exited");
  }
  {
    std::lock_guard lock(supervisor.status_mutex);
    supervisor.status.last_error = std::string(kSidecarExited);
  }
  supervisor.changed.notify_all();
  end_every_turn(supervisor);
  std::lock_guard live_lock(supervisor.live_runs_mutex);
  auto live = std::exchange(supervisor.live_runs, {});
  for (const auto& [session_id, run_id] : live) {
    supervisor.runs->cancel_run(run_id);
    std::optional<Json> event;
    {
      // host_mutex is released before the sink runs, but live_runs_mutex is still held then, so a
      // sink must not take it.
      std::lock_guard host_lock(supervisor.host_mutex);
      event = fail_turns_on_sidecar_exit(supervisor.host, session_id, Json(run_id));
    }
    if (event && sink) sink(HarnessPageEvent{std::move(*event), std::nullopt});
  }
}

void shutdown_harness_sidecar(SidecarSupervisor& supervisor) {
  // Comes first, so that the supervisor's backoff ends without a restart and waiting callers give
  // up.
  supervisor.stopped = true;
  end_every_turn(supervisor);
  {
    std::lock_guard lock(supervisor.live_runs_mutex);
    for (const auto& [session_id, run_id] : std::exchange(supervisor.live_runs, {})) supervisor.runs->cancel_run(run_id);
  }
  {
    std::lock_guard lock(supervisor.process_mutex);
    // Runs the RunningSidecar destructor, which kills a child that is still alive; taking
    // process_mutex first lets a start in progress finish.
    supervisor.process.reset();
  }
  {
    // The spawner holds the application, which holds this state: let both go.
    std::lock_guard lock(supervisor.spawner_mutex);
    supervisor.host_request_spawner.reset();
    supervisor.task_executor.reset();
    supervisor.blocking_pool = nullptr;
  }
  set_phase(supervisor, HarnessSidecarPhase::stopped);
  supervisor.changed.notify_all();
}

HarnessSidecarStatus harness_status(SidecarSupervisor& supervisor) {
  std::lock_guard lock(supervisor.status_mutex);
  return supervisor.status;
}

asio::awaitable<std::expected<void, std::string>> start_harness_sidecar(AppHandle app,
                                                                        std::optional<std::string> session_token) {
  const auto supervisor = harness_state(app);
  auto launch = resolve_sidecar_launch(app);
  if (!launch) co_return std::unexpected(std::move(launch.error()));
  std::optional<std::filesystem::path> log_path = harness_log_path();
  {
    std::lock_guard lock(supervisor->spawner_mutex);
    supervisor->host_request_spawner = std::make_shared<const HostRequestSpawner>(make_host_request_future(app));
    supervisor->task_executor = app.executor();
    supervisor->blocking_pool = &app.blocking_pool();
  }
  HarnessEventSink sink = emit_harness_event(app);
  // ensure_sidecar_running may block up to restart_wait, which would hold up the executor.
  // Capturing by reference works because this coroutine's frame stays alive while it is suspended
  // here.
  auto result = co_await run_on_blocking_pool(app.blocking_pool(), [&] {
    return ensure_sidecar_running(supervisor, *launch, sink, std::move(log_path), std::move(session_token));
  });
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

}  // namespace kiv
