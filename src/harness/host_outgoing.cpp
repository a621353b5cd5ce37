/*
 * Applies a command to the host's session record before it is written to the sidecar. The command
 * passes a session and generation check, gets a new record if it starts a session, and is stamped
 * with the current generation; then a handler by type changes the session. Answers consume the
 * controls and requests that event ingestion stored, so a reply without a matching entry is
 * refused or passed on, depending on its kind. Handlers may also edit the command itself, so the
 * caller must write it as it stands afterwards.
 */
#include "harness/host_outgoing.hpp"

#include "base/json_members.hpp"
#include "base/json_strict_equal.hpp"
#include "base/unicode.hpp"
#include "harness/host_ingest.hpp"
#include "harness/host_turn_end.hpp"

namespace kiv {

namespace {

constexpr std::string_view kUnknownSession = "Unknown harness session";
constexpr std::string_view kStaleGeneration = "Stale harness generation";
constexpr std::string_view kControlNotPending = "Host control no longer pending";

// Reuses an existing entry under the key rather than replacing it, so background requests and the
// control ids already seen survive a restart. The new generation makes events and commands stamped
// with the previous one stale.
HarnessHostSession& start_session_record(HarnessHost& host, const std::string& key) {
  host.generation_counter += 1;
  HarnessHostSession& session = host.sessions[key];
  session.trace.trace_session_id = key;
  session.trace.trace_folder = host.trace_dir;
  // Any turn still open in the trace is closed as partial before the session is reset. The trace
  // id and folder are set first, since tracing needs them.
  classify_tool_outcome(session.trace, false);
  trace_turn_completed(session.trace, Json{{"stopReason", "session_restarted"}, {"taskStatus", "partial"}});
  session.generation = host.generation_counter;
  // The execution mode survives a restart unless the session was closed, which is why this test
  // must come before the status is overwritten.
  if (session.status == "closed") session.tool_execution.clear();
  session.status = "idle";
  session.active_turn.reset();
  for (auto& [id, request] : session.requests) {
    if (!request.background) set_request_outcome(request, "cancelled", "unknown");
  }
  // The three replay fields go together: clearing the events without the byte count would leave
  // the log's size wrong.
  session.replay.clear();
  session.replay_bytes = 0;
  session.truncated = false;
  for (auto& [id, request] : session.requests) {
    // Raising the epoch voids earlier claims: a page that claimed at epoch 3 no longer matches 4
    // and must claim again.
    request.claim_epoch += 1;
    request.client_instance_id.reset();
  }
  return session;
}

// Works on the command's config by reference, so the generation and execution mode set here reach
// the sidecar as well as the stored copy.
void apply_session_start(HarnessHostSession& session, Json& command) {
  Json& config = command["config"];
  if (!config.is_object()) config = Json::object();
  config["generation"] = session.generation;
  // The first start decides: "host" is kept, and any other or missing value means "webview". Later
  // starts have their config overwritten with the stored choice.
  if (session.tool_execution.empty()) {
    session.tool_execution = text_member_or_empty(config, "toolExecution") == "host" ? "host" : "webview";
  }
  config["toolExecution"] = session.tool_execution;
  session.config = config;
  // Clearing the state also resets the revision that take_session_state compares with, so a
  // restarted sidecar may count from 1 again.
  session.sidecar_state = nullptr;
  session.sdk_session_id = optional_text_member(config, "resume");
}

// Without a token the command passes through and changes nothing here.
void apply_session_prepare(HarnessHostSession& session, const Json& command) {
  const std::string* token = json_text_member(command, "sessionToken");
  if (!token) return;
  if (!session.config.is_object()) session.config = Json::object();
  session.config["sessionToken"] = *token;
}

void apply_turn_send(HarnessHostSession& session, const Json& command) {
  const Json run_id = command.value("runId", Json());
  trace_turn_started(session.trace, run_id, "user");
  // A model named for one turn is also stored in the session config; a turn that names none leaves
  // it as it is.
  if (const std::string* model = json_text_member(command, "model")) {
    if (!session.config.is_object()) session.config = Json::object();
    session.config["model"] = *model;
  }
  session.last_run_id = optional_text_member(command, "runId");
  session.status = "running";
  session.active_turn = Json{{"kind", "user"}, {"runId", run_id}, {"status", "running"}};
}

// A control that expired, was answered or ended with its turn is no longer waited for:
// the answer is refused rather than dropped as if delivered.
std::expected<bool, std::string> apply_control_result(HarnessHostSession& session, const Json& command) {
  const auto control = session.controls.find(text_member_or_empty(command, "controlId"));
  if (control == session.controls.end()) return std::unexpected(std::string(kControlNotPending));
  // The control is moved out and erased before its answer is examined, so a second answer to the
  // same controlId is refused.
  const Json removed = std::move(control->second);
  session.controls.erase(control);
  const Json* output = json_member(command, "output");
  const std::string* token = output ? json_text_member(*output, "sessionToken") : nullptr;
  const Json* payload = json_member(removed, "payload");
  const bool refresh = payload && text_member_or_empty(*payload, "kind") == "auth.refresh";
  // The session token is replaced only by a non-blank one that answers an auth.refresh control; a
  // token in the answer to another kind of control is ignored.
  if (token && refresh && !trim_white_space(*token).empty()) {
    if (!session.config.is_object()) session.config = Json::object();
    session.config["sessionToken"] = *token;
  }
  return true;
}

// True lets the command be written, and false reports success without writing. An unknown request
// refuses an answer but lets a tool result through to the sidecar.
std::expected<bool, std::string> apply_request_result(HarnessHostSession& session, const Json& command,
                                                      bool is_answer, std::uint64_t now) {
  HarnessRequest* request = find_request(session, text_member_or_empty(command, "requestId"));
  if (!request) {
    if (is_answer) return std::unexpected("Unknown harness question");
    return true;
  }
  const Json* host_result = json_member(command, "hostResult");
  const bool has_host_result = host_result && host_result->is_boolean() && host_result->get<bool>();
  // A request that names a target takes a result only from a command marked hostResult true.
  if (request->target && !has_host_result) return std::unexpected("Host result requires the client protocol");
  if (is_answer) {
    if (request->phase != "answer") return std::unexpected("Not an answer request");
    const auto claim = json_unsigned_member(command, "claimEpoch");
    // A missing claimEpoch counts as 0, so it fits only a request whose epoch is still 0.
    if (claim.value_or(0) != request->claim_epoch) return std::unexpected("Stale client claim");
  }
  const Json* given = json_member(command, is_answer ? "answer" : "output");
  const Json value = given ? *given : Json();
  if (request->status == "cancelled") return std::unexpected("Harness request already settled");
  if (request->status == "done") {
    // Repeating the identical result of a finished request succeeds without a second write; a
    // different one is refused.
    if (request->result && json_strict_equal(*request->result, value)) return false;
    return std::unexpected("Harness request already settled");
  }
  // A tool result may itself be a question. The request then stays open in the answer phase with a
  // fresh 24 hour deadline instead of being committed.
  if (!is_answer && value.is_object() && value.contains("requestUserInput")) {
    request->phase = "answer";
    request->status = "awaiting_answer";
    request->deadline_at = now + kUserAnswerDeadlineMs;
    request->question = value["requestUserInput"];
    return true;
  }
  // "committing" is not settled by this step: the sidecar's tool.completed event later marks the
  // request done.
  request->status = "committing";
  request->result = value;
  return true;
}

}  // namespace

// After a restart from generation 3 to 5, a reply still marked 3 is moved to 5 if its background
// request is live. In other cases the command keeps its generation and the later check decides.
void rebase_background_command(HarnessHost& host, Json& command) {
  const Json* rebase = json_member(command, "rebaseBackground");
  if (!rebase || !rebase->is_boolean() || !rebase->get<bool>()) return;
  HarnessHostSession* session = find_session(host, text_member_or_empty(command, "sessionId"));
  HarnessRequest* request = session ? find_request(*session, text_member_or_empty(command, "requestId")) : nullptr;
  if (!request || !request->background || is_settled_status(request->status)) return;
  command["generation"] = session->generation;
}

// A command without an unsigned generation is not checked here; it is stamped with the current one
// when applied.
std::optional<std::string> check_command_session(const HarnessHost& host, const Json& command) {
  if (event_type_is(command, "session.start")) return std::nullopt;
  const auto generation = json_unsigned_member(command, "generation");
  if (!generation) return std::nullopt;
  const auto session = host.sessions.find(text_member_or_empty(command, "sessionId"));
  if (session == host.sessions.end()) return std::string(kUnknownSession);
  if (*generation != session->second.generation) return std::string(kStaleGeneration);
  return std::nullopt;
}

std::expected<bool, std::string> apply_outgoing_command(HarnessHost& host, Json& command) {
  const std::string type = text_member_or_empty(command, "type");
  const bool is_start = type == "session.start";
  const std::string key = is_start ? text_member_or_empty(command.value("config", Json()), "sessionId")
                                   : text_member_or_empty(command, "sessionId");
  if (auto refusal = check_command_session(host, command)) return std::unexpected(std::move(*refusal));
  // A start receives a new generation below, so one it brought along would fail the comparison and
  // must go first.
  if (is_start) command.erase("generation");
  HarnessHostSession* session = is_start ? nullptr : find_session(host, key);
  // A session the host does not know (never started, or closed and since forgotten) has
  // nothing to close: no entry is made for it and nothing is written.
  if (!session && type == "session.close") return false;
  // Besides session.start, a command without a generation for an unknown session also creates a
  // record here.
  if (!session) session = &start_session_record(host, key);
  const std::uint64_t now = host.clock();
  expire_overdue_requests(*session, now);

  const auto generation = json_unsigned_member(command, "generation");
  if (generation && *generation != session->generation) return std::unexpected(std::string(kStaleGeneration));
  command["generation"] = session->generation;

  if (is_start) {
    apply_session_start(*session, command);
  } else if (type == "session.prepare") {
    apply_session_prepare(*session, command);
  } else if (type == "turn.send") {
    apply_turn_send(*session, command);
  } else if (type == "host.control.result") {
    return apply_control_result(*session, command);
  } else if (type == "tool.result" || type == "answer") {
    return apply_request_result(*session, command, type == "answer", now);
  }
  return true;
}

}  // namespace kiv
