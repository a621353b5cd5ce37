#pragma once

// The one executor of the core tools, shared by the page's command and the agent's host
// requests: it registers the call under its run id (kind core tool) so the run can be
// cancelled, refuses a run that is already cancelled, runs the named tool on the right
// kind of thread and answers exactly one CoreToolResult.
#include <asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "records/tool_runtime_records.hpp"
#include "runs/run_registry.hpp"

namespace kiv {

asio::awaitable<Json> run_core_tool(AppHandle app, ExecuteKivCoreToolRequest request,
                                    RunRegistry& registry = global_run_registry());

}  // namespace kiv
