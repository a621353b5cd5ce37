/*
 * Names the sidecar's phases, turns its status into JSON and keeps the one supervisor in the
 * application's managed state. register_harness_state has to run before harness_state, which
 * throws when nothing is registered.
 */
#include "harness/sidecar_supervisor.hpp"

#include <stdexcept>

namespace kiv {

std::string_view harness_phase_name(HarnessSidecarPhase phase) {
  switch (phase) {
    case HarnessSidecarPhase::idle: return "idle";
    case HarnessSidecarPhase::starting: return "starting";
    case HarnessSidecarPhase::running: return "running";
    case HarnessSidecarPhase::backoff: return "backoff";
    case HarnessSidecarPhase::stopped: return "stopped";
  }
  // Reached only by a value outside the enumerators.
  return "idle";
}

Json harness_status_json(const HarnessSidecarStatus& status) {
  // A missing last_error is written as null, so the key is there in both cases.
  return Json{{"phase", harness_phase_name(status.phase)},
              {"restarts", status.restarts},
              {"last_error", status.last_error ? Json(*status.last_error) : Json()}};
}

void register_harness_state(AppHandle& app) { app.manage(std::make_shared<HarnessState>()); }

std::shared_ptr<SidecarSupervisor> harness_state(const AppHandle& app) {
  const auto state = app.state<HarnessState>();
  if (!state) throw std::logic_error("the harness state is not registered");
  return state->supervisor;
}

}  // namespace kiv
