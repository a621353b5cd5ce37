/*
 * Reads a sidecar event into one tool call record, choosing the ids and the run by fixed fallbacks
 * and leaving the other fields to the record decoder. A separate check recognises a JSON error
 * text with status 401. Neither function keeps state.
 */
#include "harness/host_execution_request.hpp"

#include "base/bounded_json.hpp"
#include "base/json_members.hpp"

namespace kiv {

// For runId "t1", requestId "r1" and background true, the record gets localRunId "background-r1"
// and idempotencyKey "t1:r1", so a repeat of the same request in the same run carries the same
// key.
std::expected<ExecuteMcpAgentToolRequest, std::string> parse_host_execution_request(const Json& event) {
  const Json payload = json_member_or_null(event, "payload");
  const std::string* request_id = json_text_member(payload, "requestId");
  if (!request_id) request_id = json_text_member(payload, "controlId");
  if (!request_id) return std::unexpected("Missing tool use ID");
  const std::string* run_id = json_text_member(event, "runId");
  if (!run_id) return std::unexpected("Missing owning run");

  // An explicit cancellationRunId wins over the background form, and the owning run is the last
  // resort. The "background-" form must stay equal to the one open_request stores.
  Json local_run_id = *run_id;
  if (const std::string* cancellation = json_text_member(payload, "cancellationRunId")) {
    local_run_id = *cancellation;
  } else if (const Json* background = json_member(payload, "background");
             background && background->is_boolean() && background->get<bool>()) {
    local_run_id = "background-" + *request_id;
  }
  // A controlId is not used here: a control without toolUseId or requestId keeps a null
  // attribution.
  Json tool_use_id = nullptr;
  if (const std::string* id = json_text_member(payload, "toolUseId")) {
    tool_use_id = *id;
  } else if (const std::string* id = json_text_member(payload, "requestId")) {
    tool_use_id = *id;
  }
  Json timeout_seconds = nullptr;
  if (const Json* ms = json_member(payload, "runtimeTimeoutMs")) {
    // 1500 ms becomes 1.5 seconds; a value that is not an unsigned integer leaves the time-out
    // null.
    if (const auto whole = json_unsigned_value(*ms)) timeout_seconds = static_cast<double>(*whole) / 1000.0;
  }
  Json record = {{"toolName", json_member_or_null(payload, "toolName")},
                 {"arguments", json_member_or_null(payload, "arguments")},
                 {"localRunId", std::move(local_run_id)},
                 {"idempotencyKey", *run_id + ":" + *request_id},
                 {"toolUseId", std::move(tool_use_id)},
                 {"timeoutSeconds", std::move(timeout_seconds)}};
  return records::decode<ExecuteMcpAgentToolRequest>(std::move(record));
}

bool is_unauthorized_error(std::string_view error_text) {
  const Json value = parse_bounded_json_or_discarded(error_text);
  if (value.is_discarded()) return false;
  const Json* status = json_member(value, "status");
  if (!status || !status->is_number_integer()) return false;
  return status->is_number_unsigned() ? status->get<std::uint64_t>() == 401 : status->get<std::int64_t>() == 401;
}

}  // namespace kiv
