/*
 * Gives host operations a common way to find sessions and requests, read text members of commands
 * and events, and settle or serialize a request. The lookups search the maps of the HarnessHost
 * without adding an entry, so an unknown id changes nothing. A found session or request is handed
 * out as a pointer into its map, to be used under the host lock and dropped before that entry is
 * erased.
 */
#include "harness/host_state.hpp"

#include "base/json_members.hpp"

namespace kiv {

namespace {
template <class T>
Json optional_json(const std::optional<T>& value) {
  // An empty value stays distinct from an absent one: a run id of "" is written as "", a missing
  // one as null.
  return value ? Json(*value) : Json(nullptr);
}
}  // namespace

bool is_settled_status(std::string_view status) { return status == "cancelled" || status == "done"; }

void set_request_outcome(HarnessRequest& request, std::string_view status, std::string_view outcome) {
  // The first settlement wins: a request already "cancelled" with "not_started" keeps both when a
  // later call offers "done" and "completed".
  if (is_settled_status(request.status)) return;
  request.status = status;
  request.outcome = std::string(outcome);
}

Json serialize_harness_request(const HarnessRequest& request) {
  return Json{
      {"requestId", request.request_id},
      {"toolUseId", optional_json(request.tool_use_id)},
      {"toolName", request.tool_name},
      {"phase", request.phase},
      {"target", optional_json(request.target)},
      {"nativeCommit", request.native_commit},
      {"jobId", optional_json(request.job_id)},
      {"progress", optional_json(request.progress)},
      {"attachmentIds", request.attachment_ids},
      {"arguments", optional_json(request.arguments)},
      {"planRevision", optional_json(request.plan_revision)},
      {"status", request.status},
      {"deadlineAt", request.deadline_at},
      {"cancellationRunId", request.cancellation_run_id},
      {"billingTurnId", optional_json(request.billing_turn_id)},
      {"runId", optional_json(request.run_id)},
      {"background", request.background},
      {"claimEpoch", request.claim_epoch},
      {"clientInstanceId", optional_json(request.client_instance_id)},
      {"question", optional_json(request.question)},
      {"outcome", optional_json(request.outcome)},
  };
}

std::string text_member_or_empty(const Json& object, std::string_view key) {
  const std::string* text = json_text_member(object, key);
  return text ? *text : std::string();
}

// Keeps a missing member apart from an empty text, which text_member_or_empty merges.
std::optional<std::string> optional_text_member(const Json& object, std::string_view key) {
  const std::string* text = json_text_member(object, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// An event without a text type matches nothing, not even an empty type.
bool event_type_is(const Json& event, std::string_view type) {
  const std::string* text = json_text_member(event, "type");
  return text && *text == type;
}

// The pointer survives insertions into the map, even a rehash, but not the erasure of this
// session.
HarnessHostSession* find_session(HarnessHost& host, std::string_view session_id) {
  const auto found = host.sessions.find(std::string(session_id));
  return found == host.sessions.end() ? nullptr : &found->second;
}

HarnessRequest* find_request(HarnessHostSession& session, std::string_view request_id) {
  const auto found = session.requests.find(std::string(request_id));
  return found == session.requests.end() ? nullptr : &found->second;
}

// Nothing means there is no such session; a known session with a null config still yields a value.
std::optional<Json> session_config_value(const HarnessHost& host, std::string_view session_id) {
  const auto found = host.sessions.find(std::string(session_id));
  if (found == host.sessions.end()) return std::nullopt;
  return found->second.config;
}

bool uses_host_tool_execution(const HarnessHost& host, std::string_view session_id) {
  const auto found = host.sessions.find(std::string(session_id));
  return found != host.sessions.end() && found->second.tool_execution == "host";
}

}  // namespace kiv
