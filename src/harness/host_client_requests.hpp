#pragma once

// The page's side of open requests: claiming, beginning, progress, results, abandoning a
// commit a reloaded page cannot confirm, plan approvals and the Dock commit claim. The
// claim epoch orders page instances; a newer claim or a restart makes older calls stale.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "harness/host_state.hpp"

namespace kiv {

using HostResult = std::expected<Json, std::string>;
using HostStatus = std::expected<void, std::string>;

HostResult claim_client_request(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                std::string_view request_id, std::string_view client_instance_id);
HostStatus begin_client_request(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                std::string_view request_id, std::uint64_t claim_epoch);
// The appended "client_tool.progress" event.
HostResult record_client_tool_progress(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                       std::string_view request_id, std::uint64_t claim_epoch, const Json& event);
// The "tool.result" command the caller writes.
HostResult complete_client_request(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                   std::string_view request_id, std::uint64_t claim_epoch, std::string_view phase,
                                   const Json& output);
HostResult abandon_client_request(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                  std::string_view request_id);
HostStatus record_plan_wait(HarnessHost& host, std::string_view session_id, std::optional<std::uint64_t> generation,
                            std::string_view request_id, const Json& question);
HostStatus present_plan_approval(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                 std::string_view request_id, std::uint64_t claim_epoch, const Json& presentation);
// The request's cancellation run id.
std::expected<std::string, std::string> claim_dock_commit(HarnessHost& host, std::string_view session_id,
                                                          std::uint64_t generation, std::string_view request_id,
                                                          std::uint64_t claim_epoch);

}  // namespace kiv
