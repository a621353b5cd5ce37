/*
 * Moves sessions and their requests into their final states and records each ending in the session
 * trace. Deadlines, a cancel or close, a sidecar exit and the result of writing a command each
 * have their own entry point. They share set_request_outcome, so whichever settles a request first
 * decides its outcome. Run ids are gathered while the turn, requests and controls still hold them,
 * and the caller gets them back to cancel.
 */
#include "harness/host_turn_end.hpp"

#include <algorithm>

#include "base/json_members.hpp"
#include "harness/session_event_log.hpp"

namespace kiv {

namespace {

void add_run_id(std::vector<std::string>& ids, std::string_view id) {
  if (id.empty() || std::ranges::find(ids, id) != ids.end()) return;
  ids.emplace_back(id);
}

Json failed_tool_output(std::string_view code, std::string_view outcome) {
  return Json{{"error", {{"code", code}}}, {"execution", {{"outcome", outcome}}}, {"ok", false}};
}

void forget_old_closed_sessions(HarnessHost& host, std::string_view closed_now) {
  // Closing an id again moves it to the back, so it is listed once and the session just closed is
  // the last to be forgotten. The 33rd distinct id pushes out the oldest.
  std::erase(host.closed_order, closed_now);
  host.closed_order.emplace_back(closed_now);
  while (host.closed_order.size() > kClosedSessionsKept) {
    const auto found = host.sessions.find(host.closed_order.front());
    // An id started again since its close no longer has status "closed"; its session stays and
    // only the list entry goes.
    if (found != host.sessions.end() && found->second.status == "closed") host.sessions.erase(found);
    host.closed_order.pop_front();
  }
}

}  // namespace

void prune_expired_controls(std::unordered_map<std::string, Json>& controls, std::uint64_t now) {
  std::erase_if(controls, [now](const auto& entry) {
    const Json* payload = json_member(entry.second, "payload");
    const auto deadline = payload ? json_unsigned_member(*payload, "deadlineAt") : std::nullopt;
    // A control without a readable deadline could never expire, so it is dropped at once.
    return !deadline || *deadline <= now;
  });
}

void expire_overdue_requests(HarnessHostSession& session, std::uint64_t now) {
  prune_expired_controls(session.controls, now);
  for (auto& [id, request] : session.requests) {
    // The deadline itself counts as overdue: with a deadline of 1000, a request is open at 999 and
    // cancelled at 1000.
    if (is_settled_status(request.status) || now < request.deadline_at) continue;
    // An answer or approval that never came started nothing; for other phases the deadline does
    // not tell how far the work got.
    const std::string_view outcome =
        request.phase == "answer" || request.phase == "approval" ? "not_started" : "unknown";
    set_request_outcome(request, "cancelled", outcome);
    trace_tool_completed(session.trace, request.request_id, failed_tool_output("HARNESS_TOOL_TIMEOUT", outcome));
  }
}

std::vector<std::string> end_active_turn(HarnessHostSession& session, bool closed) {
  classify_tool_outcome(session.trace, closed);
  trace_turn_completed(session.trace, Json{{"stopReason", closed ? "session_closed" : "cancelled"},
                                           {"taskStatus", "partial"}});
  std::vector<std::string> ids;
  if (session.active_turn) {
    // The id is copied into the list before the reset destroys the turn that holds its text.
    if (const std::string* run_id = json_text_member(*session.active_turn, "runId")) add_run_id(ids, *run_id);
    session.active_turn.reset();
  }
  for (auto& [id, request] : session.requests) {
    // A background request that outlives a cancel also adds no run id here, so it gives the caller
    // no reason to stop its run.
    if ((request.background && !closed) || is_settled_status(request.status)) continue;
    add_run_id(ids, request.cancellation_run_id);
    set_request_outcome(request, "cancelled", "unknown");
  }
  for (const auto& [id, control] : session.controls) {
    const Json* payload = json_member(control, "payload");
    if (const std::string* run_id = payload ? json_text_member(*payload, "cancellationRunId") : nullptr) {
      add_run_id(ids, *run_id);
    }
  }
  // Cleared only after the loop above has copied the run ids out of the stored events.
  session.controls.clear();
  session.status = closed ? "closed" : "cancelled";
  return ids;
}

std::vector<std::string> close_session_turn(HarnessHost& host, std::string_view session_id, bool closed) {
  HarnessHostSession* session = find_session(host, session_id);
  if (!session) return {};
  auto run_ids = end_active_turn(*session, closed);
  // Must follow end_active_turn, which sets the "closed" status that the forgetting checks.
  if (closed) forget_old_closed_sessions(host, session_id);
  return run_ids;
}

// Unlike end_active_turn, this leaves open requests and controls in place and returns an event
// instead of run ids.
std::optional<Json> fail_turns_on_sidecar_exit(HarnessHost& host, std::string_view session_id,
                                               const Json& run_id) {
  HarnessHostSession* session = find_session(host, session_id);
  if (!session) return std::nullopt;
  classify_tool_outcome(session->trace, true);
  trace_turn_completed(session->trace, Json{{"code", "HARNESS_EXITED"},
                                            {"stopReason", "sidecar_exited"},
                                            {"taskStatus", "partial"}});
  session->status = "failed";
  session->active_turn.reset();
  Json event = {{"payload", {{"code", "HARNESS_EXITED"}, {"message", kSidecarExitedMessage}}},
                {"runId", run_id},
                {"sessionId", session_id},
                {"type", "error"}};
  return append_session_event(*session, std::move(event));
}

void record_send_result(HarnessHost& host, const Json& command, bool written) {
  HarnessHostSession* session = find_session(host, text_member_or_empty(command, "sessionId"));
  if (!session) return;
  if (!written && event_type_is(command, "turn.send")) {
    trace_turn_completed(session->trace, Json{{"stopReason", "send_failed"}, {"taskStatus", "partial"}});
  }
  HarnessRequest* request = find_request(*session, text_member_or_empty(command, "requestId"));
  // Only a request in "committing" is settled by a write, so one the deadline pass cancelled
  // meanwhile, or a second report of the same write, changes nothing.
  if (!request || request->status != "committing") return;
  if (!written) {
    set_request_outcome(*request, "cancelled", "unknown");
    trace_tool_completed(session->trace, request->request_id, failed_tool_output("HARNESS_SEND_FAILED", "unknown"));
    return;
  }
  // The recorded result may name its own outcome: a result with execution.outcome "unknown" ends
  // as "done" with "unknown", and one without it as "completed".
  std::string outcome = "completed";
  if (request->result) {
    const Json* execution = json_member(*request->result, "execution");
    if (const std::string* text = execution ? json_text_member(*execution, "outcome") : nullptr) outcome = *text;
  }
  set_request_outcome(*request, "done", outcome);
  // Answers and approvals are settled without a completed tool in the trace.
  if (request->phase == "answer" || request->phase == "approval") return;
  const Json traced = request->result && request->result->is_object()
                          ? *request->result
                          : Json{{"execution", {{"outcome", outcome}}}, {"ok", true}};
  trace_tool_completed(session->trace, request->request_id, traced);
}

}  // namespace kiv
