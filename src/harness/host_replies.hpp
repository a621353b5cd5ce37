#pragma once

// The host's own executors meet the host state here: the generation check before a reply,
// the page's token refresh control, host controls the sidecar cancels, server media
// requests lent to the page for rasterization, media progress and the trace export.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "harness/host_client_requests.hpp"
#include "harness/host_state.hpp"

namespace kiv {

inline constexpr std::uint64_t kAuthRefreshDeadlineMs = 15000;

// The request event with its generation brought up to date, or the check's refusal.
HostResult build_request_reply(HarnessHost& host, const Json& event);
// The recorded "host.control" event of kind "auth.refresh".
HostResult request_host_auth_refresh(HarnessHost& host, const Json& event, std::string_view control_id);
// Removes the control; its cancellation run id, "check-" + id when it has none stored;
// nothing for an unknown session.
std::optional<std::string> take_control_cancellation_run(HarnessHost& host, std::string_view session_id,
                                                         std::string_view control_id);
// The appended "client_tool.request" event.
HostResult request_reference_rasterization(HarnessHost& host, std::string_view session_id,
                                           std::string_view request_id, const Json& arguments);
HostStatus settle_rasterization_request(HarnessHost& host, std::string_view session_id, std::uint64_t generation,
                                        std::string_view request_id, std::uint64_t claim_epoch);
// The appended "client_tool.progress" event.
HostResult record_media_request_progress(HarnessHost& host, std::string_view session_id,
                                         std::string_view request_id, const Json& progress);
// The session's trace files ([] while no trace folder is set); a session the host does not
// know still has its files read.
HostResult read_session_trace(const HarnessHost& host, std::string_view session_id);

}  // namespace kiv
