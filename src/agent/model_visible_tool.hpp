#pragma once

// One call of a Kiv Runtime tool that the agent chose from the tools it is shown:
// internal tools are refused unsent, the project tools get the open project's context and
// readable folders first, and a saved project takes its per-user files along.
#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "records/tool_runtime_records.hpp"

namespace kiv {

inline constexpr std::string_view kProjectFilesMigratedEvent = "kiv-project-files-migrated";

// The name by which project tools are recognised: White_Space trimmed, then every
// leading "ae_" removed ("ae_ae_save_project" is "save_project").
std::string project_tool_key(std::string_view tool_name);

// True for "project_checkpoint", "reduce_project", "save_project" and "open_project" by
// their project tool key.
bool is_project_changing_tool(std::string_view tool_name);

// {ok, result, toolName} with the trimmed name, or an error text when a project tool's
// context could not be set up. Runtime failures arrive inside the answer.
asio::awaitable<std::expected<Json, std::string>> call_model_visible_tool(AppHandle app,
                                                                         ExecuteMcpAgentToolRequest request);

}  // namespace kiv
