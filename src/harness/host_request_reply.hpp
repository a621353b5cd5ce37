#pragma once

// The one answer line to each host request, and the steps through which host-side
// executors reach the host state and the page while they work.
#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "harness/sidecar_supervisor.hpp"

namespace kiv {

inline constexpr std::string_view kHostExecutorUnavailable = "Host executor unavailable";

// {error {code "HOST_EXECUTION_FAILED", hint, message}, execution {outcome "unknown"}, ok false}.
Json host_failure_output(std::string_view message);

// The reply line to a request: "host.control.result" for a "host.control", else "tool.result".
Json build_host_reply_line(const Json& request, Json output);

// Runs the executor through the spawner and writes exactly one reply line; a refused or
// failed write is dropped.
asio::awaitable<void> reply_to_host_request(Json request, Json config,
                                            std::shared_ptr<const HostRequestSpawner> spawner,
                                            std::shared_ptr<SidecarSupervisor> supervisor);

// The session's start config when an answer to the request would be accepted now.
std::expected<Json, std::string> build_host_request_reply(SidecarSupervisor& supervisor, const Json& request);

// Records a media job's progress on its request and shows the resulting event.
std::expected<void, std::string> emit_media_request_progress(const AppHandle& app, const Json& request,
                                                             const Json& progress);

// A session token for the request: the session's own when usable, else the page's answer
// to an auth.refresh control (15 s).
asio::awaitable<std::expected<std::string, std::string>> refresh_session_token_via_ui(
    AppHandle app, Json request, std::optional<std::string> refused_token);

}  // namespace kiv
