/*
 * Gathers a session's state into one JSON object: its open requests, latest events, visible
 * controls and replay log, next to values taken from its config and sidecar state. Overdue
 * requests are expired before any list is built, so taking a snapshot can change the session. The
 * helpers then only read the session, and their lists are moved into the result. An unknown
 * session gives no snapshot.
 */
#include "harness/host_snapshot.hpp"

#include <vector>

#include "base/json_members.hpp"
#include "harness/host_turn_end.hpp"

namespace kiv {

namespace {

// Copies named members only, so anything else in the start config, such as the sessionToken, stays
// out of the snapshot.
Json client_config(const Json& config) {
  const auto native_generation = json_member(config, "nativeSessionGeneration");
  // Only a non-negative integer is passed on: 3 stays 3, while -1 or a missing value becomes null.
  const bool native_is_integer = native_generation && json_unsigned_value(*native_generation).has_value();
  return Json{{"accountId", json_member_or_null(config, "accountId")},
              {"installationId", json_member_or_null(config, "installationId")},
              {"model", json_member_or_null(config, "model")},
              {"nativeSessionGeneration", native_is_integer ? *native_generation : Json()},
              {"serverUrl", json_member_or_null(config, "serverUrl")}};
}

struct RequestLists {
  Json pending_tools = Json::array();
  Json client_requests = Json::array();
  Json pending_questions = Json::array();
  Json background_scopes = Json::array();
};

// One request can land in several lists. An open background request in phase "answer" appears as a
// pending tool, a client request and a question, and adds its cancellation run id to the scopes.
// One in phase "approval" with target "core" is a pending tool and a question, but no client
// request.
RequestLists request_lists(const HarnessHostSession& session) {
  RequestLists lists;
  for (const auto& [id, request] : session.requests) {
    if (is_settled_status(request.status)) continue;
    const Json record = serialize_harness_request(request);
    lists.pending_tools.push_back(record);
    const bool question = request.phase == "approval" || request.phase == "answer";
    if ((request.target && *request.target == "client") || request.phase == "rasterize_image_references" ||
        request.phase == "answer") {
      lists.client_requests.push_back(record);
    }
    if (question) lists.pending_questions.push_back(record);
    // This list holds run ids and not records; requests that share a run id add it once each.
    if (request.background) lists.background_scopes.push_back(request.cancellation_run_id);
  }
  return lists;
}

struct EventLists {
  Json background_agents = Json::array();
  Json tool_history = Json::array();
  Json ui_projection = Json::array();
};

// The lists overlap as well: a tool event of the last run goes into both the history and the
// projection. Background agents are kept as bare payloads, the other two lists as whole events.
EventLists event_lists(const HarnessHostSession& session) {
  EventLists lists;
  for (const auto& [key, entry] : session.latest_by_key) {
    const Json& event = entry.event;
    const std::string type = text_member_or_empty(event, "type");
    if (type.starts_with("subagent.")) {
      const Json* payload = json_member(event, "payload");
      const Json* background = payload ? json_member(*payload, "background") : nullptr;
      // Only a real boolean true counts, and get<bool>() would throw on any other type.
      if (background && background->is_boolean() && background->get<bool>()) {
        lists.background_agents.push_back(*payload);
      }
    }
    if (type == "tool.started" || type == "tool.arguments" || type == "tool.completed") {
      lists.tool_history.push_back(event);
    }
    const std::string* run_id = json_text_member(event, "runId");
    // With a last run "r2", events of "r1" and events without a run id are left out. While the
    // session has no last run, it is the other way round: only events without a run id are taken.
    if (session.last_run_id ? (run_id && *run_id == *session.last_run_id) : !run_id) {
      lists.ui_projection.push_back(event);
    }
  }
  return lists;
}

Json visible_controls(const HarnessHostSession& session) {
  Json controls = Json::array();
  for (const auto& [id, control] : session.controls) {
    const Json* payload = json_member(control, "payload");
    const std::string kind = payload ? text_member_or_empty(*payload, "kind") : std::string();
    // Controls of other kinds are held in the session but not shown, and one without a payload has
    // an empty kind and is skipped.
    if (kind == "auth.refresh" || kind == "context") controls.push_back(control);
  }
  return controls;
}

Json replay_log(const HarnessHostSession& session) {
  Json events = Json::array();
  // Entries are stored as text and parsed again for each snapshot. Parsing throws on malformed
  // text, so whatever is put in the replay must be valid JSON.
  for (const ReplayText& entry : session.replay) events.push_back(Json::parse(entry.text));
  return Json{{"events", std::move(events)},
              {"firstSequence", session.replay.empty() ? Json() : session.replay.front().sequence},
              {"lastSequence", session.last_sequence},
              {"truncated", session.truncated}};
}

}  // namespace

std::optional<Json> build_host_snapshot(HarnessHost& host, std::string_view session_id) {
  HarnessHostSession* session = find_session(host, session_id);
  if (!session) return std::nullopt;
  // Has to precede request_lists, so that a request settled by this call is already missing from
  // the pending lists.
  expire_overdue_requests(*session, host.clock());
  RequestLists requests = request_lists(*session);
  EventLists events = event_lists(*session);
  const Json& state = session->sidecar_state;
  // The sidecar state's single "revision" fills both registryRevision and stateRevision, while the
  // plan has a revision member of its own.
  return Json{{"activeSkill", json_member_or_null(state, "activeSkill")},
              {"activeTurn", session->active_turn ? *session->active_turn : Json()},
              {"backgroundAgents", std::move(events.background_agents)},
              {"backgroundCancellationScopes", std::move(requests.background_scopes)},
              {"clientConfig", client_config(session->config)},
              {"clientRequests", std::move(requests.client_requests)},
              {"controls", visible_controls(*session)},
              {"generation", session->generation},
              {"lastRunId", optional_text_json(session->last_run_id)},
              {"lastSequence", session->last_sequence},
              {"pendingQuestions", std::move(requests.pending_questions)},
              {"pendingTools", std::move(requests.pending_tools)},
              {"plan", json_member_or_null(state, "plan")},
              {"planControl", json_member_or_null(state, "planControl")},
              {"planRevision", json_member_or_null(state, "planRevision")},
              {"registry", json_member_or_null(state, "registry")},
              {"registryRevision", json_member_or_null(state, "revision")},
              {"replay", replay_log(*session)},
              {"schemaVersion", 1U},
              {"sdkSessionId", optional_text_json(session->sdk_session_id)},
              {"sessionId", session_id},
              {"stateRevision", json_member_or_null(state, "revision")},
              {"status", session->status},
              {"toolExecution", session->tool_execution},
              {"toolHistory", std::move(events.tool_history)},
              {"uiProjection", std::move(events.ui_projection)}};
}

}  // namespace kiv
