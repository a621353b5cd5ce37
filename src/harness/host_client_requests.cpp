/*
 * Carries a request through claim, commit, progress and result on behalf of a client instance.
 * Operations find their session and request through claim_request, put a refusal into their own
 * words, and then check the request's state before changing it. The claim epoch ties the calls
 * together: it rises when a different instance claims the request, and calls that present the old
 * number are then refused. Completing or abandoning a request only builds the tool.result command
 * and leaves its status alone. Nothing here locks, so callers must hold the host lock.
 */
#include "harness/host_client_requests.hpp"

#include "base/error_result.hpp"
#include "base/json_members.hpp"
#include "harness/host_turn_end.hpp"
#include "harness/session_event_log.hpp"

namespace kiv {

namespace {

// Inclusive: 60 passes and 61 is refused.
constexpr std::uint64_t kMaxApprovalRemainingSeconds = 60;

// Why an operation found no request to work on.
enum class ClaimRefusal { UnknownSession, StaleGeneration, UnknownRequest };

// Each operation answers the same refusal with its own text, which the page receives
// unchanged. Operations that fold a stale generation into a refusal of their own leave
// that text empty.
struct ClaimTexts {
  std::string_view unknown_session;
  std::string_view stale_generation;
  std::string_view unknown_request;

  std::string_view of(ClaimRefusal refusal) const {
    switch (refusal) {
      case ClaimRefusal::UnknownSession: return unknown_session;
      case ClaimRefusal::StaleGeneration: return stale_generation;
      case ClaimRefusal::UnknownRequest: return unknown_request;
    }
    // Reached only by a value outside the enum, as the switch covers every enumerator.
    return unknown_request;
  }
};

// The texts are given by position: unknown session, stale generation, unknown request.
constexpr ClaimTexts kHarnessRequestTexts{"Unknown harness session", "Stale harness generation", "Unknown harness request"};
constexpr ClaimTexts kClientRequestTexts{"Unknown harness session", "Stale harness generation", "Unknown client request"};
constexpr ClaimTexts kAbandonTexts{"Unknown session", "Stale generation", "Unknown request"};
// The empty text is never shown: record_client_tool_progress gives claim_request no generation and
// compares it itself. The same holds for kApprovalTexts and present_plan_approval.
constexpr ClaimTexts kProgressTexts{"Unknown session", "", "Unknown client request"};
constexpr ClaimTexts kApprovalTexts{"Unknown session", "", "Unknown approval"};

struct ClaimSteps {
  // Compared with the session's generation right after the session is found; none leaves
  // the comparison to the operation.
  std::optional<std::uint64_t> generation{};
  // Overdue requests of the session expire before the request is looked up.
  bool expire_overdue = false;
};

// Refers into the host rather than copying, so it is valid only while the session and request stay
// in place.
struct ClaimedRequest {
  HarnessHostSession& session;
  HarnessRequest& request;
};

// The session and request an operation works on, in the order every operation checks
// them: session, generation, expiry, request. A refusal changes nothing but the expiry.
std::expected<ClaimedRequest, ClaimRefusal> claim_request(HarnessHost& host, std::string_view session_id,
                                                          std::string_view request_id, ClaimSteps steps) {
  HarnessHostSession* session = find_session(host, session_id);
  if (!session) return std::unexpected(ClaimRefusal::UnknownSession);
  // Returns before the expiry, so a call with a stale generation changes nothing.
  if (steps.generation && *steps.generation != session->generation) {
    return std::unexpected(ClaimRefusal::StaleGeneration);
  }
  if (steps.expire_overdue) expire_overdue_requests(*session, host.clock());
  // Looked up after the expiry, so the operation sees the request in the state the expiry left.
  HarnessRequest* request = find_request(*session, request_id);
  if (!request) return std::unexpected(ClaimRefusal::UnknownRequest);
  return ClaimedRequest{*session, *request};
}

bool is_client_target(const HarnessRequest& request) { return request.target && *request.target == "client"; }

bool is_valid_progress_event(const Json& event, std::string_view request_id) {
  if (!event.is_object() || text_member_or_empty(event, "type") != "tool.progress") return false;
  const std::string* call_id = json_text_member(event, "callId");
  if (!call_id || *call_id != request_id) return false;
  const Json* progress = json_member(event, "progress");
  if (!progress || !progress->is_number()) return false;
  const double value = progress->get<double>();
  // Both ends are allowed. The negated form also refuses NaN, for which either comparison is
  // false.
  if (!(value >= 0.0 && value <= 1.0)) return false;
  const std::string* phase = json_text_member(event, "phase");
  return phase && (*phase == "downloading" || *phase == "generating" || *phase == "queued");
}

bool is_valid_presentation(const Json& presentation) {
  const auto remaining = json_unsigned_member(presentation, "remaining");
  const Json* paused = json_member(presentation, "paused");
  // updatedAt must be present as an unsigned number, because present_plan_approval dereferences it
  // without another test.
  return remaining && *remaining <= kMaxApprovalRemainingSeconds && paused && paused->is_boolean() &&
         json_unsigned_member(presentation, "updatedAt");
}

Json client_tool_result_command(std::string_view session_id, std::uint64_t generation, std::string_view request_id,
                                Json output) {
  return Json{{"type", "tool.result"},   {"sessionId", session_id}, {"generation", generation},
              {"requestId", request_id}, {"output", std::move(output)}, {"hostResult", true}};
}

}  // namespace

HostResult claim_client_request(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                std::string_view request_id, std::string_view client_instance_id) {
  auto claimed = claim_request(host, session_id, request_id, {.generation = generation, .expire_overdue = true});
  if (!claimed) return error_result(kHarnessRequestTexts.of(claimed.error()));
  HarnessRequest& request = claimed->request;
  // The two named phases can be claimed without a client target, but begin_client_request and
  // complete_client_request accept client targets only.
  const bool claimable = is_client_target(request) || request.phase == "answer" ||
                         request.phase == "rasterize_image_references";
  if (!claimable || request.status == "committing" || is_settled_status(request.status)) {
    return error_result("Harness question is not claimable");
  }
  // A repeated claim by the same instance keeps its epoch. If A holds epoch 1 and B claims, the
  // epoch becomes 2, and A's later calls with 1 are refused.
  if (request.client_instance_id != client_instance_id) {
    request.claim_epoch += 1;
    request.client_instance_id = std::string(client_instance_id);
  }
  request.status = "claimed";
  return serialize_harness_request(request);
}

HostStatus begin_client_request(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                std::string_view request_id, std::uint64_t claim_epoch) {
  auto claimed = claim_request(host, session_id, request_id, {.generation = generation});
  if (!claimed) return error_result(kClientRequestTexts.of(claimed.error()));
  HarnessRequest& request = claimed->request;
  // Only a claimed request may start committing, so a second begin with the same epoch is refused.
  if (claim_epoch != request.claim_epoch || request.status != "claimed" || !is_client_target(request)) {
    return error_result("Stale client commit");
  }
  request.status = "committing";
  return {};
}

HostResult record_client_tool_progress(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                       std::string_view request_id, std::uint64_t claim_epoch, const Json& event) {
  // No generation is passed, so overdue requests expire even when the caller's generation is
  // stale; the mismatch is then answered as stale progress.
  auto claimed = claim_request(host, session_id, request_id, {.expire_overdue = true});
  if (!claimed) return error_result(kProgressTexts.of(claimed.error()));
  auto& [session, request] = *claimed;
  // Epoch 0 is refused even when it equals the stored one, so progress needs a claim that has
  // raised the epoch.
  if (generation != session.generation || claim_epoch == 0 || claim_epoch != request.claim_epoch ||
      is_settled_status(request.status) || !is_client_target(request)) {
    return error_result("Stale client progress");
  }
  if (!is_valid_progress_event(event, request_id)) return error_result("Invalid client progress");
  // The event is wrapped whole, with the run id taken from the request and not from the caller.
  // The request's status does not change.
  Json host_event = {{"type", "client_tool.progress"},
                     {"sessionId", session_id},
                     {"runId", optional_text_json(request.run_id)},
                     {"payload", {{"requestId", request_id}, {"event", event}}}};
  return append_session_event(session, std::move(host_event));
}

HostResult complete_client_request(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                   std::string_view request_id, std::uint64_t claim_epoch, std::string_view phase,
                                   const Json& output) {
  auto claimed = claim_request(host, session_id, request_id, {.generation = generation, .expire_overdue = true});
  if (!claimed) return error_result(kClientRequestTexts.of(claimed.error()));
  auto& [session, request] = *claimed;
  if (!is_client_target(request)) return error_result("Not a host client request");
  // The phase must match as well, so a result produced for an earlier phase cannot complete a
  // request that has since moved on, for example to approval.
  if (phase != request.phase || claim_epoch == 0 || claim_epoch != request.claim_epoch) {
    return error_result("Stale client claim");
  }
  // An approval counts only for the plan it was asked about: a request at revision 3 is refused
  // once the sidecar state reports 4.
  if (request.phase == "approval" &&
      json_unsigned_member(session.sidecar_state, "planRevision") != request.plan_revision) {
    return error_result("Stale plan revision");
  }
  // Other statuses pass, among them claimed and a commit without native_commit.
  if (request.status == "cancelled" || (request.status == "committing" && request.native_commit)) {
    return error_result("Client tool outcome is not replayable");
  }
  return client_tool_result_command(session_id, generation, request_id, output);
}

HostResult abandon_client_request(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                  std::string_view request_id) {
  auto claimed = claim_request(host, session_id, request_id, {.generation = generation});
  if (!claimed) return error_result(kAbandonTexts.of(claimed.error()));
  HarnessRequest& request = claimed->request;
  // Needs a commit that has begun without native_commit; a request that is merely claimed can
  // still be claimed again and has no uncertain outcome to report.
  if (request.status != "committing" || request.native_commit) return error_result("Client request is not abandoned");
  // Although ok is false, the outcome is given as unknown: the action may have taken effect, which
  // is why the hint asks for a read back before a retry.
  Json output = {{"ok", false},
                 {"toolName", request.tool_name},
                 {"error",
                  {{"code", "CLIENT_TOOL_OUTCOME_UNKNOWN"},
                   {"message", "客户端重载前的操作结果尚未确认。"},
                   {"hint", "Read back the existing job or state before deciding to retry."},
                   {"classification", "unknown_outcome"}}},
                 {"execution", {{"outcome", "unknown"}}}};
  return client_tool_result_command(session_id, generation, request_id, std::move(output));
}

HostStatus record_plan_wait(HarnessHost& host, std::string_view session_id, std::optional<std::uint64_t> generation,
                            std::string_view request_id, const Json& question) {
  // Without a generation the comparison is skipped, and the request is accepted under whatever
  // generation the session has.
  auto claimed = claim_request(host, session_id, request_id, {.generation = generation});
  if (!claimed) return error_result(kHarnessRequestTexts.of(claimed.error()));
  HarnessRequest& request = claimed->request;
  if (request.tool_name != "update_plan" || request.status == "committing" || is_settled_status(request.status)) {
    return error_result("Invalid plan wait");
  }
  // The epoch and client instance are kept, so if the instance that held the claim claims again,
  // its epoch stays the same.
  request.phase = "approval";
  request.status = "awaiting_answer";
  request.question = question;
  return {};
}

HostStatus present_plan_approval(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                 std::string_view request_id, std::uint64_t claim_epoch, const Json& presentation) {
  auto claimed = claim_request(host, session_id, request_id, {.expire_overdue = true});
  if (!claimed) return error_result(kApprovalTexts.of(claimed.error()));
  auto& [session, request] = *claimed;
  if (generation != session.generation || request.phase != "approval" || claim_epoch == 0 ||
      claim_epoch != request.claim_epoch || is_settled_status(request.status)) {
    return error_result("Stale approval presentation");
  }
  if (!is_valid_presentation(presentation)) return error_result("Invalid approval presentation");
  if (!request.question) return error_result("Missing approval card");
  // plan_approval and approval_ui below point into this value, so they are read before the
  // assignment, which may insert or replace members.
  Json& question = *request.question;
  const Json* plan_approval = json_member(question, "planApproval");
  // Only an object (or nothing yet) can take the presentation; the request stays as it was.
  if (!question.is_object() || (plan_approval && !plan_approval->is_object() && !plan_approval->is_null())) {
    return error_result("Invalid approval card");
  }
  const Json* approval_ui = plan_approval ? json_member(*plan_approval, "approvalUi") : nullptr;
  const auto stored = approval_ui ? json_unsigned_member(*approval_ui, "updatedAt") : std::nullopt;
  const std::uint64_t updated_at = *json_unsigned_member(presentation, "updatedAt");
  // An older presentation is ignored yet still answered with success: with 200 stored, 199 changes
  // nothing, while 200 and 201 replace it. Missing levels are created by the indexing.
  if (!stored || updated_at >= *stored) question["planApproval"]["approvalUi"] = presentation;
  return {};
}

std::expected<std::string, std::string> claim_dock_commit(HarnessHost& host, std::string_view session_id,
                                                          std::uint64_t generation, std::string_view request_id,
                                                          std::uint64_t claim_epoch) {
  // Checks the claim and moves the request to committing, so the steps below start from that
  // status.
  if (auto begun = begin_client_request(host, session_id, generation, request_id, claim_epoch); !begun) {
    return std::unexpected(std::move(begun.error()));
  }
  // Neither lookup can give null, since begin_client_request has just found both and nothing was
  // removed in between.
  HarnessRequest& request = *find_request(*find_session(host, session_id), request_id);
  if (request.tool_name != "dock_button") {
    // Undoes the begin: claimed is the status it required, so the request can still be committed
    // the ordinary way under the same epoch.
    request.status = "claimed";
    return std::unexpected("Not a Dock mutation");
  }
  // While the request is committing, this flag makes complete_client_request and
  // abandon_client_request refuse it.
  request.native_commit = true;
  return request.cancellation_run_id;
}

}  // namespace kiv
