#pragma once

// The managed state of the harness: the host state behind the host lock, the writer of
// the sidecar's input behind its own lock, the live run of each session, the pending
// start timings and the two maps of native waiters for page answers. The sidecar layer
// (process, reader, supervisor) plugs its input and its start into this state.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/json.hpp"
#include "harness/host_state.hpp"
#include "runtime/run_registry.hpp"

namespace kiv {

// A one-shot reply slot parked by a waiting task. deliver hands the value over and
// answers false when the waiting side has gone.
struct PendingUiRequest {
  std::function<bool(Json)> deliver;
};

// Waiters keyed by (sessionId, requestId or controlId), behind their own lock. A waiter
// taken out is answered once; a second answer finds nothing.
class UiWaiterMap {
 public:
  void park(std::string session_id, std::string id, PendingUiRequest waiter);
  std::optional<PendingUiRequest> take(const std::string& session_id, const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, PendingUiRequest> waiters_;
};

struct StartTiming {
  std::chrono::steady_clock::time_point started;
  std::optional<std::uint64_t> perf_started_at_ms;
};

// Writes one line (without its line feed) to the running sidecar's input.
using SidecarInput = std::function<std::expected<void, std::string>(std::string_view line)>;
// Makes sure a sidecar process runs; the optional token becomes a secret of the log.
using SidecarStarter = std::function<std::expected<void, std::string>(std::optional<std::string> session_token)>;

struct HarnessState {
  std::mutex host_mutex;
  HarnessHost host;

  // Held across one command's checks, bookkeeping, write and send result. The input is
  // set by the sidecar layer while a process with an open input runs.
  std::mutex writer_mutex;
  SidecarInput sidecar_input;

  std::mutex live_runs_mutex;
  std::unordered_map<std::string, std::string> live_runs;

  std::mutex start_timings_mutex;
  std::unordered_map<std::string, StartTiming> pending_start_timings;

  UiWaiterMap pending_ui_requests;
  UiWaiterMap pending_ui_controls;

  // Set by the sidecar layer: starts the process, and adds a secret to the diagnostic log.
  SidecarStarter start_sidecar;
  std::function<void(const std::string& secret)> add_log_secret;

  RunRegistry* runs = &global_run_registry();
};

inline constexpr std::string_view kSidecarUnavailable = "Harness sidecar is unavailable";

// The sidecar layer's start, or "not implemented: start_harness_sidecar" while no layer
// has plugged itself in.
std::expected<void, std::string> start_harness_sidecar(HarnessState& state, std::optional<std::string> session_token);

}  // namespace kiv
