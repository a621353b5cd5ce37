/*
 * Admits sidecar events one at a time into the session they name. An event must first match the
 * reader epoch, a known session and its generation; then a handler chosen by type updates the
 * session and may drop the event. What passes is traced, may end the turn, may be rewritten as a
 * client request, and is stamped and appended to the session log. The order matters: the rewrite
 * looks up the request that the handler has just opened, and the trace has to read the payload
 * before it is replaced.
 */
#include "harness/host_ingest.hpp"

#include <algorithm>
#include <string>

#include "base/json_members.hpp"
#include "base/json_strict_equal.hpp"
#include "harness/host_turn_end.hpp"
#include "harness/session_event_log.hpp"

namespace kiv {

namespace {

bool is_host_target(const std::optional<std::string>& target) {
  return target && (*target == "core" || *target == "server" || *target == "runtime");
}

// False when the control repeats one already taken.
bool take_host_control(HarnessHostSession& session, const Json& event, const Json& payload) {
  // A control without a text controlId is dropped, as no answer could be matched to it.
  const std::string* control_id = json_text_member(payload, "controlId");
  if (!control_id) return false;
  // The ids seen are kept apart from the pending controls, so a control repeated after its answer
  // is still recognised. Memory reaches back kMaxSeenControlIds ids, oldest dropped first.
  if (std::ranges::find(session.seen_control_ids, *control_id) != session.seen_control_ids.end()) return false;
  session.seen_control_ids.push_back(*control_id);
  while (session.seen_control_ids.size() > kMaxSeenControlIds) session.seen_control_ids.pop_front();
  // The whole event is kept because the answer path later reads the payload's kind, and
  // cancellation reads its cancellationRunId.
  session.controls[*control_id] = event;
  return true;
}

// The revision must rise: with 4 stored, 4 is dropped and 5 replaces the state. With nothing
// stored the comparison is against 0, so a first revision of 0 is dropped too.
bool take_session_state(HarnessHostSession& session, const Json& payload) {
  const auto revision = json_unsigned_member(payload, "revision");
  if (!revision) return false;
  const std::uint64_t stored = json_unsigned_member(session.sidecar_state, "revision").value_or(0);
  if (*revision <= stored) return false;
  session.sidecar_state = payload;
  return true;
}

// The run id is stored in the active turn as it came, null if absent, because end_turn_on_event
// compares it strictly with the run of the closing event.
void start_notification_turn(HarnessHostSession& session, const Json& event) {
  session.last_run_id = optional_text_member(event, "runId");
  const Json run_id = event.value("runId", Json());
  trace_turn_started(session.trace, run_id, "notification");
  session.active_turn = Json{{"kind", "notification"}, {"runId", run_id}, {"status", "running"}};
  session.status = "running";
}

// A completion for a call without a request record is admitted unchanged. For a recorded request
// the first completion counts; a second one, or one for a cancelled request, is dropped.
bool take_tool_completion(HarnessHostSession& session, const Json& payload) {
  const std::string* tool_call_id = json_text_member(payload, "toolCallId");
  HarnessRequest* request = tool_call_id ? find_request(session, *tool_call_id) : nullptr;
  if (!request) return true;
  if (request->status == "cancelled" || request->completion_seen) return false;
  request->completion_seen = true;
  set_request_outcome(*request, "done", "completed");
  return true;
}

// Turns an open request into a question: the old deadline gives way to one 86400000 ms, or 24
// hours, from now. An unknown or settled request drops the event.
bool take_user_input_request(HarnessHostSession& session, const Json& payload, std::uint64_t now) {
  const std::string* request_id = json_text_member(payload, "requestId");
  HarnessRequest* request = request_id ? find_request(session, *request_id) : nullptr;
  if (!request || is_settled_status(request->status)) return false;
  request->phase = "answer";
  request->status = "awaiting_answer";
  request->deadline_at = now + kUserAnswerDeadlineMs;
  request->question = payload;
  return true;
}

// Removes settled requests, oldest first, until the limit holds. Unsettled ones are never removed,
// so the list may stay above the limit while nothing in it has settled.
void trim_settled_requests(HarnessHostSession& session) {
  while (session.request_order.size() > kMaxRequestOrder) {
    const auto oldest_settled = std::ranges::find_if(session.request_order, [&session](const std::string& id) {
      const HarnessRequest* request = find_request(session, id);
      return request && is_settled_status(request->status);
    });
    if (oldest_settled == session.request_order.end()) return;
    // The map entry goes first because the id is read through the iterator that the next line
    // invalidates.
    session.requests.erase(*oldest_settled);
    session.request_order.erase(oldest_settled);
  }
}

// False when the invoke is dropped.
bool open_request(HarnessHostSession& session, const Json& event, const Json& payload, std::uint64_t now) {
  const std::string* request_id = json_text_member(payload, "requestId");
  const std::string* tool_name = json_text_member(payload, "toolName");
  if (!request_id || !tool_name) return false;
  // An id must be 1 to 200 bytes long and not yet recorded. A settled request still blocks its id
  // until trimming forgets it.
  if (request_id->empty() || request_id->size() > 200 || session.requests.contains(*request_id)) return false;

  HarnessRequest request;
  request.request_id = *request_id;
  request.tool_use_id = optional_text_member(payload, "toolUseId");
  request.tool_name = *tool_name;
  request.phase = optional_text_member(payload, "phase").value_or("execute");
  request.target = optional_text_member(payload, "target");
  if (const Json* arguments = json_member(payload, "arguments")) request.arguments = *arguments;
  request.plan_revision = json_unsigned_member(payload, "planRevision");
  // The event's own deadlineAt wins and is an absolute time. Without it, a request opened at 1000
  // ends at 631000 for target "core" and at 121000 for "client" or no target.
  const std::uint64_t default_deadline = is_host_target(request.target) ? kHostRequestDeadlineMs
                                                                        : kClientRequestDeadlineMs;
  request.deadline_at = json_unsigned_member(payload, "deadlineAt").value_or(now + default_deadline);
  request.billing_turn_id = optional_text_member(payload, "billingTurnId");
  request.run_id = optional_text_member(event, "runId");
  const Json* background = json_member(payload, "background");
  request.background = background && background->is_boolean() && background->get<bool>();
  // A background request gets a run of its own, so cancelling the turn's run does not name it.
  request.cancellation_run_id =
      request.background ? "background-" + *request_id : request.run_id.value_or(std::string());
  if (const Json* question = json_member(payload, "question"); question && question->is_object()) {
    request.question = *question;
  }
  // The order list and the map must hold the same ids, since trimming walks the list and looks up
  // the map.
  session.request_order.push_back(*request_id);
  session.requests.emplace(*request_id, std::move(request));
  trim_settled_requests(session);
  return true;
}

// An event without a runId ends whatever turn is active; one with a runId must equal the active
// turn's, so a late end of an earlier run leaves the current turn alone.
void end_turn_on_event(HarnessHostSession& session, const Json& event, bool is_error) {
  const Json* run_id = json_member(event, "runId");
  const Json* active_run_id = session.active_turn ? json_member(*session.active_turn, "runId") : nullptr;
  const bool ends_turn =
      !run_id || (session.active_turn && json_strict_equal(active_run_id ? *active_run_id : Json(), *run_id));
  if (!ends_turn) return;
  classify_tool_outcome(session.trace, false);
  Json payload = event.value("payload", Json());
  // These overrides go into a copy meant for the trace; the event sent on to the page keeps its
  // own payload.
  if (is_error) {
    if (!payload.is_object()) payload = Json::object();
    payload["taskStatus"] = "partial";
    payload["stopReason"] = "error";
  }
  trace_turn_completed(session.trace, payload);
  session.active_turn.reset();
  session.status = is_error ? "failed" : "completed";
  // Background requests outlive the turn that opened them; the others are cancelled with an
  // unknown outcome, as their result was not seen.
  for (auto& [id, request] : session.requests) {
    if (!request.background) set_request_outcome(request, "cancelled", "unknown");
  }
}

// The page sees a client request as "client_tool.request" carrying the request record.
void publish_client_request(HarnessHostSession& session, Json& event) {
  event["type"] = "client_tool.request";
  const std::string* request_id = json_text_member(event["payload"], "requestId");
  HarnessRequest* request = request_id ? find_request(session, *request_id) : nullptr;
  if (!request) return;
  // The status is set before serializing, so the record the page receives already carries it.
  request->status = request->phase == "approval" || request->phase == "answer" ? "awaiting_answer" : "pending";
  event["payload"] = serialize_harness_request(*request);
}

}  // namespace

std::optional<Json> ingest_sidecar_event(HarnessHost& host, Json event, std::uint64_t reader_epoch) {
  // Events read under another sidecar epoch are dropped before any session is touched.
  if (reader_epoch != host.sidecar_epoch) return std::nullopt;
  const std::string* session_id = json_text_member(event, "sessionId");
  HarnessHostSession* session = session_id ? find_session(host, *session_id) : nullptr;
  if (!session) return std::nullopt;
  const auto generation = json_unsigned_member(event, "generation");
  if (!generation || *generation != session->generation) return std::nullopt;
  const std::uint64_t now = host.clock();
  // Expiry runs before the handlers so that they judge requests by their status as of now.
  expire_overdue_requests(*session, now);

  const std::string type = text_member_or_empty(event, "type");
  // A view into the event, read only until publish_client_request replaces the payload.
  const Json& payload = json_member_ref(event, "payload");
  bool admitted = true;
  if (type == "host.control") {
    admitted = take_host_control(*session, event, payload);
  } else if (type == "session.state") {
    admitted = take_session_state(*session, payload);
  } else if (type == "session.updated") {
    session->sdk_session_id = optional_text_member(payload, "sdkSessionId");
  } else if (type == "turn.notification") {
    start_notification_turn(*session, event);
  } else if (type == "tool.invoke") {
    // This tool's invocations are admitted without a request record, so they take no place in the
    // order and no deadline.
    if (text_member_or_empty(payload, "toolName") != "kiv_hook_context") {
      admitted = open_request(*session, event, payload, now);
    }
  } else if (type == "tool.completed") {
    admitted = take_tool_completion(*session, payload);
  } else if (type == "request_user_input") {
    admitted = take_user_input_request(*session, payload, now);
  }
  if (!admitted) return std::nullopt;

  // Tracing comes before the rewrite below, so the trace records the type and payload the sidecar
  // sent.
  trace_harness_event(session->trace, event);
  if (type == "turn.completed" || type == "error") end_turn_on_event(*session, event, type == "error");
  if (type == "tool.invoke" && text_member_or_empty(payload, "target") == "client") {
    publish_client_request(*session, event);
  }
  event["generation"] = session->generation;
  return append_session_event(*session, std::move(event));
}

}  // namespace kiv
