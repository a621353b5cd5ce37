#pragma once

// The diagnostic exchange with Kiv-Server's streamed responses: one fixed prompt sent to
// "/api/responses" with streaming asked for, every event of the reply forwarded to the
// page as "kiv-backend-response-event", and the summary of the stream as the result.
#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "backend/backend_client.hpp"
#include "backend/response_stream.hpp"

namespace kiv {

inline constexpr std::string_view kBackendResponseEvent = "kiv-backend-response-event";
inline constexpr std::string_view kResponsesSmokePath = "/api/responses";
// The desktop shell hosting the page, and the page's interface technology.
inline constexpr std::string_view kShellTag = "gtk";
inline constexpr std::string_view kPageTechnologyTag = "react";

// "gtk-responses-smoke-" and the Unix milliseconds of `now` (0 before 1970).
std::string responses_smoke_run_id(std::chrono::system_clock::time_point now);

// {client, installationId, localRunId (only when given and not blank), source}.
Json build_responses_smoke_metadata(std::string_view installation_id, std::string_view source,
                                    const std::optional<std::string>& local_run_id);

// The request body of the smoke for the client's model and installation.
Json responses_smoke_body(const BackendClient& client, const std::string& local_run_id);

// Emits {localRunId, event} to every page; a failure to emit is ignored.
void emit_backend_response_event(const AppHandle& app, const std::optional<std::string>& local_run_id,
                                 const Json& event);

// The stream of the smoke under its run id; `wait_for_cancel` is the run's cancel.
asio::awaitable<BackendReply> run_responses_smoke(AppHandle app, BackendClient client, std::string local_run_id,
                                                  StreamCancelWait wait_for_cancel, ResponseStreamLimits limits = {});

}  // namespace kiv
