#pragma once

// Carries out the host requests of the sidecar: runtime tools through the model-visible
// call, core tools in the run's project folder, memory writes, craft tools, media jobs
// within the sidecar's deadline, and billing turn registration. Each request gets exactly
// one outcome.
#include <asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "harness/host_request_executor.hpp"

namespace kiv {

inline constexpr std::string_view kInvalidHostTarget = "Invalid host execution target";

asio::awaitable<HostRequestOutcome> execute_agent_host_request(AppHandle app, Json event, Json config);

// Makes execute_agent_host_request the executor of the application's host requests.
void install_agent_host_executor(AppHandle& app);

}  // namespace kiv
