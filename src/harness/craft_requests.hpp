#pragma once

// The agent's craft tools: "consult_craft" asks the backend for rules within a fixed
// bound and never fails the agent; "suggest_craft" records one observation of the main
// conversation for later review.
#include <asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "harness/host_request_executor.hpp"

namespace kiv {

asio::awaitable<HostRequestOutcome> run_craft_tool_request(AppHandle app, Json event, Json config);

}  // namespace kiv
