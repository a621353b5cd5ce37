/*
 * Builds one status object from two sources that may disagree: the tool's answer supplies the
 * panel data, or defaults stand in, and the supervisor snapshot then writes the process fields
 * over it.
 */
#include "runtime/runtime_status_report.hpp"

#include "base/json_members.hpp"
#include "runtime/ae_project_info.hpp"
#include "runtime/runtime_tool_answers.hpp"

namespace kiv {
namespace {

bool answered_ok(const Json& answer) {
  if (!answer.is_object()) return false;
  const auto ok = answer.find("ok");
  return ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

Json runtime_status_object(const Json& answer, const RuntimeStatus& snapshot) {
  const bool answered = answered_ok(answer);
  const auto data = answered ? answer.find("data") : answer.end();
  Json status = answered && data != answer.end() && data->is_object() ? *data : default_runtime_status_data();
  // An ok answer counts as running whatever the phase says: with phase Backoff, runtimeRunning is
  // true beside runtimePhase "backoff".
  status["runtimeRunning"] = snapshot.phase == RuntimePhase::Running || answered;
  status["runtimePid"] = snapshot.pid ? Json(*snapshot.pid) : Json(nullptr);
  status["runtimeVersion"] = snapshot.server_version ? Json(*snapshot.server_version) : Json(nullptr);
  status["runtimePhase"] = std::string(runtime_phase_name(snapshot.phase));
  status["runtimeFailures"] = snapshot.failures;
  // Only an answer without ok true gets these keys; one that is ok but has no data object shows
  // the defaults and no error.
  if (!answered) {
    status["error"] = runtime_error_message(answer, kRuntimeStatusUnavailable);
    const Json* error = json_member(answer, "error");
    const Json* code = error != nullptr ? json_member(*error, "code") : nullptr;
    status["errorCode"] = code != nullptr ? *code : Json(nullptr);
  }
  return status;
}

asio::awaitable<RuntimeStatusReport> runtime_status(std::shared_ptr<RuntimeSidecar> sidecar, bool health_only) {
  auto asking = runtime_status_tool_answer(sidecar, health_only);
  Json answer = co_await std::move(asking);
  // The snapshot is read after the wait, so it reflects a start or exit that happened during the
  // call.
  Json status = runtime_status_object(answer, runtime_status_snapshot(*sidecar));
  co_return RuntimeStatusReport{std::move(status), std::move(answer)};
}

}  // namespace kiv
