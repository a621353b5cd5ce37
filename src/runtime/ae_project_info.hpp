#pragma once

// Which After Effects project is open, asked of the runtime's get_project_info tool.
#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "runtime/runtime_sidecar.hpp"
#include "runtime/runtime_tool_call.hpp"

namespace kiv {

inline constexpr std::chrono::seconds kProjectInfoTimeout{4};

// get_project_info with {} and a 4 s time-out, nothing else.
RuntimeToolCall project_info_request();
// The internal status tool's answer ({"healthOnly": flag}, 4 s).
asio::awaitable<Json> runtime_status_tool_answer(std::shared_ptr<RuntimeSidecar> sidecar, bool health_only);
// The open project's data, or "No active AE project", "AE project request timed out",
// "AE connection unavailable" or "Could not read AE project information". The status
// tool is asked only when the answer's own code does not explain the failure.
asio::awaitable<std::expected<Json, std::string>> read_ae_project_info(std::shared_ptr<RuntimeSidecar> sidecar);
// What to make the current project: the answer's data (null when absent) on success,
// {"projectPath": null} when the runtime says no project is open, and none (keep the
// current project) when the read failed otherwise: a time-out during a long render
// must not throw the open project away.
asio::awaitable<std::optional<Json>> project_value_for_tracking(std::shared_ptr<RuntimeSidecar> sidecar);
// The same decision for a project read's answer already at hand.
std::optional<Json> project_value_from_answer(const Json& answer);

}  // namespace kiv
