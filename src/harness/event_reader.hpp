#pragma once

// The sidecar-to-desktop half of the line protocol: one JSON event per line of the
// child's standard output, admitted by the host state and passed on to the page, with
// the desktop's own handling of state acknowledgements, control cancels and host requests.
#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "harness/sidecar_supervisor.hpp"
#include "platform/process/pipe_line_reader.hpp"

namespace kiv {

inline constexpr std::size_t kHarnessLineLimit = 33'554'432;
inline constexpr std::string_view kHarnessEventName = "kiv-harness-event";

// What the reader of one child needs.
struct SidecarReaderContext {
  std::shared_ptr<std::atomic<bool>> alive;
  std::weak_ptr<SidecarSupervisor> supervisor;
  // The host's sidecar epoch when this child started.
  std::uint64_t epoch = 0;
  HarnessEventSink sink;
};

// Writes the reader's acknowledgements in the order it queued them, on a thread of its
// own: the reader never waits for the writer lock, so a sidecar blocked on its output
// while a command fills its input is still read.
class OrderedCommandSender {
 public:
  explicit OrderedCommandSender(std::weak_ptr<SidecarSupervisor> supervisor) : supervisor_(std::move(supervisor)) {}
  OrderedCommandSender(const OrderedCommandSender&) = delete;
  OrderedCommandSender& operator=(const OrderedCommandSender&) = delete;
  // Drops what is still queued and waits for the command being written, which ends once
  // the child is gone.
  ~OrderedCommandSender();

  void push(Json command);

 private:
  void run();

  std::weak_ptr<SidecarSupervisor> supervisor_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Json> queue_;
  bool closed_ = false;
  std::thread thread_;
};

// Reads events until the output ends or a read fails; acknowledgements go to `acks`.
void read_sidecar_stdout(PipeLineReader& output, HarnessDiagnosticLog& log, const SidecarReaderContext& context,
                         OrderedCommandSender& acks);

// The standard-output thread of one child: the reader, then the exit handling.
void run_sidecar_stdout_thread(UniqueFd pipe, std::shared_ptr<HarnessDiagnosticLog> log, SidecarReaderContext context,
                               std::shared_ptr<SidecarChild> child);

// True when the event's runId is a string equal to the run id.
bool is_run_id_of_event(const Json& event, std::string_view run_id);

// {type "activity", sessionId, generation, sequence, runId, payload {phase "host"}}.
Json build_host_activity_event(const Json& event);

// The sink that emits to the page as "kiv-harness-event"; a failed emit is ignored.
HarnessEventSink emit_harness_event(AppHandle app);

// The spawner that runs execute_host_request for each host request.
HostRequestSpawner make_host_request_future(AppHandle app);

}  // namespace kiv
