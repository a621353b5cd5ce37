/*
 * Builds the replies and events that the host itself originates: stamped replies to sidecar
 * requests, token refresh controls, and the media request steps shared with the page. For
 * reference images the host reopens a server request for the page, the page claims it, and
 * settling returns it to the host's "preparing" phase. Refresh controls go through event
 * ingestion, while media events are appended to the session log directly. All of it works on the
 * same session and request records as commands and events do.
 */
#include "harness/host_replies.hpp"

#include <algorithm>

#include "base/error_result.hpp"
#include "base/json_members.hpp"
#include "harness/host_ingest.hpp"
#include "harness/host_outgoing.hpp"
#include "harness/host_turn_end.hpp"
#include "harness/session_event_log.hpp"
#include "harness/session_trace_files.hpp"

namespace kiv {

namespace {

constexpr std::string_view kUnknownMediaRequest = "Unknown media request";
constexpr std::string_view kMediaRequestInactive = "Media request no longer active";

// The server request a media job runs for, or the refusal.
std::expected<HarnessRequest*, std::string> active_media_request(HarnessHost& host, std::string_view session_id,
                                                                 std::string_view request_id) {
  HarnessHostSession* session = find_session(host, session_id);
  if (!session) return error_result("Unknown session");
  HarnessRequest* request = find_request(*session, request_id);
  if (!request) return error_result(kUnknownMediaRequest);
  // Media work belongs to requests with target "server" that have not settled; any other request
  // counts as inactive.
  if (is_settled_status(request->status) || request->target != "server") return error_result(kMediaRequestInactive);
  return request;
}

// 1.7 becomes 1.0 and -0.2 becomes 0.0; a missing or non-numeric value, such as the text "0.5",
// also gives 0.0.
double clamped_progress(const Json& progress) {
  const Json* value = json_member(progress, "progress");
  if (!value || !value->is_number()) return 0.0;
  return std::clamp(value->get<double>(), 0.0, 1.0);
}

// Keeps a union in first-seen order: with a and b stored, a report of b and c adds just c. Entries
// that are not text are skipped.
void merge_attachment_ids(HarnessRequest& request, const Json& reported) {
  if (!reported.is_array()) return;
  for (const Json& id : reported) {
    if (!id.is_string()) continue;
    const auto& text = id.get_ref<const std::string&>();
    if (std::ranges::find(request.attachment_ids, text) == request.attachment_ids.end()) {
      request.attachment_ids.push_back(text);
    }
  }
}

Json request_event(std::string_view type, std::string_view session_id, const HarnessRequest& request, Json payload) {
  return Json{{"type", type},
              {"sessionId", session_id},
              {"runId", optional_text_json(request.run_id)},
              {"payload", std::move(payload)}};
}

}  // namespace

// The reply is the event itself with its generation brought up to date. A background request
// opened in generation 3 may still be answered in 5, while a foreground one is refused as stale.
HostResult build_request_reply(HarnessHost& host, const Json& event) {
  const Json payload = json_member_or_null(event, "payload");
  // A small stand-alone command carries just the fields that the rebase and the check read, so the
  // event is not altered if either leads to a refusal.
  Json envelope = {{"sessionId", json_member_or_null(event, "sessionId")},
                   {"generation", json_member_or_null(event, "generation")},
                   {"requestId", json_member_or_null(payload, "requestId")},
                   {"rebaseBackground", json_member_or_null(payload, "background")}};
  rebase_background_command(host, envelope);
  if (auto refusal = check_command_session(host, envelope)) return std::unexpected(std::move(*refusal));
  Json reply = event;
  reply["generation"] = envelope["generation"];
  return reply;
}

// The reply is built first to obtain a generation that fits the session, and its failure is
// returned as it is.
HostResult request_host_auth_refresh(HarnessHost& host, const Json& event, std::string_view control_id) {
  auto reply = build_request_reply(host, event);
  if (!reply) return reply;
  const std::uint64_t deadline = host.clock() + kAuthRefreshDeadlineMs;
  Json control = {{"type", "host.control"},
                  {"sessionId", json_member_or_null(*reply, "sessionId")},
                  {"generation", json_member_or_null(*reply, "generation")},
                  {"runId", json_member_or_null(*reply, "runId")},
                  {"payload", {{"kind", "auth.refresh"}, {"controlId", control_id}, {"deadlineAt", deadline}}}};
  // Ingesting the control registers it as pending; without that, the page's answer would be
  // refused as no longer pending. The current epoch is passed because the host made the event
  // itself. A control_id already seen yields nothing and ends in the error below.
  auto ingested = ingest_sidecar_event(host, std::move(control), host.sidecar_epoch);
  if (!ingested) return error_result("Stale harness authentication request");
  return std::move(*ingested);
}

// Takes the control out of the pending ones, so a later answer to it is refused. If it is gone or
// names no cancellation run, the result is derived from the id, as "check-c7" for "c7"; an unknown
// session gives nothing.
std::optional<std::string> take_control_cancellation_run(HarnessHost& host, std::string_view session_id,
                                                         std::string_view control_id) {
  HarnessHostSession* session = find_session(host, session_id);
  if (!session) return std::nullopt;
  const auto control = session->controls.find(std::string(control_id));
  if (control != session->controls.end()) {
    // The event is moved out before the erase because the run id returned below is read from it.
    const Json removed = std::move(control->second);
    session->controls.erase(control);
    const Json* payload = json_member(removed, "payload");
    if (const std::string* run_id = payload ? json_text_member(*payload, "cancellationRunId") : nullptr) {
      return *run_id;
    }
  }
  return "check-" + std::string(control_id);
}

// Reopens the running server request under the same id for the page to claim, with the given
// arguments in place of the earlier ones.
HostResult request_reference_rasterization(HarnessHost& host, std::string_view session_id,
                                           std::string_view request_id, const Json& arguments) {
  auto found = active_media_request(host, session_id, request_id);
  if (!found) return std::unexpected(std::move(found.error()));
  HarnessRequest& request = **found;
  request.phase = "rasterize_image_references";
  request.status = "pending";
  request.arguments = arguments;
  // A claim made for an earlier step must not settle this one, so the epoch rises and the page
  // instance is forgotten before the event is built.
  request.claim_epoch += 1;
  request.client_instance_id.reset();
  Json event = request_event("client_tool.request", session_id, request, serialize_harness_request(request));
  return append_session_event(*find_session(host, session_id), std::move(event));
}

HostStatus settle_rasterization_request(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                        std::string_view request_id, std::uint64_t claim_epoch) {
  HarnessHostSession* session = find_session(host, session_id);
  if (!session) return error_result("Unknown session");
  // Expiry comes first so that a claim past its deadline is judged by its updated status.
  expire_overdue_requests(*session, host.clock());
  HarnessRequest* request = find_request(*session, request_id);
  if (!request) return error_result(kUnknownMediaRequest);
  // All four must fit: the generation, the phase, the epoch and a live claim. Since success sets
  // the phase to "preparing", a repeated call is refused.
  if (generation != session->generation || request->phase != "rasterize_image_references" ||
      claim_epoch != request->claim_epoch || request->status != "claimed") {
    return error_result("Stale rasterization claim");
  }
  // The request stays open for the media job; just the page's step ends, and its arguments are
  // released.
  request->phase = "preparing";
  request->status = "pending";
  request->arguments.reset();
  return {};
}

// Fields missing from the report leave the stored job id, attachment ids and phase as they were,
// so a job may report them piecemeal.
HostResult record_media_request_progress(HarnessHost& host, std::string_view session_id,
                                         std::string_view request_id, const Json& progress) {
  auto found = active_media_request(host, session_id, request_id);
  if (!found) return std::unexpected(std::move(found.error()));
  HarnessRequest& request = **found;
  if (const std::string* job_id = json_text_member(progress, "jobId")) request.job_id = *job_id;
  merge_attachment_ids(request, json_member_or_null(progress, "attachmentIds"));
  if (const std::string* phase = json_text_member(progress, "phase")) request.phase = *phase;
  // The page is shown uiPhase, with "generating" as the default, while the request's own phase is
  // tracked separately from "phase".
  const std::string* ui_phase = json_text_member(progress, "uiPhase");
  Json record = {{"type", "tool.progress"},
                 {"callId", request_id},
                 {"progress", clamped_progress(progress)},
                 {"phase", ui_phase ? *ui_phase : std::string("generating")}};
  // The request keeps a copy before the record is moved into the event, so a later serialized
  // request can still show the last progress.
  request.progress = record;
  Json event = request_event("client_tool.progress", session_id, request,
                             Json{{"requestId", request_id}, {"event", std::move(record)}});
  return append_session_event(*find_session(host, session_id), std::move(event));
}

HostResult read_session_trace(const HarnessHost& host, std::string_view session_id) {
  // Without a trace folder the result is an empty list, not an error.
  if (!host.trace_dir) return Json::array();
  return read_session_trace_file(*host.trace_dir, session_id);
}

}  // namespace kiv
