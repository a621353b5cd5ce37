#pragma once

// How a host request of the sidecar becomes one model-visible tool call: its tool-use
// attribution, the run under which it can be cancelled, its idempotency key and its
// time-out; and how a backend refusal of the session token is recognised.
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "records/tool_runtime_records.hpp"

namespace kiv {

// "Missing tool use ID", "Missing owning run", or the record decoder's text for toolName.
std::expected<ExecuteMcpAgentToolRequest, std::string> parse_host_execution_request(const Json& event);

// True when the whole text is one JSON value (white space around it allowed) whose
// `status` is the integer 401.
bool is_unauthorized_error(std::string_view error_text);

}  // namespace kiv
