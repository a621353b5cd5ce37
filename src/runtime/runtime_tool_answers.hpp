#pragma once

// Small readers of runtime tool answers shared by the runtime commands and the agent's
// tool paths.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "runtime/runtime_sidecar.hpp"

namespace kiv {

inline constexpr std::string_view kNoActiveAeProjectText = "No active AE project";
inline constexpr std::string_view kAeProjectTimedOut = "AE project request timed out";
inline constexpr std::string_view kAeConnectionUnavailableText = "AE connection unavailable";
inline constexpr std::string_view kAeProjectUnreadable = "Could not read AE project information";

// {ok: the answer's ok when Boolean else false, result: the answer, toolName}.
Json runtime_tool_answer(const std::string& tool_name, Json answer);
// None for absent, non-finite, zero or negative; else clamped to 1..900 s.
std::optional<std::chrono::nanoseconds> timeout_from_seconds(std::optional<double> seconds);
// The four fixed names, or a cached catalogue entry marked internal.
bool is_internal_runtime_tool_name(RuntimeSidecar& sidecar, std::string_view name);
// The four fixed names, or an entry of `tools` marked internal.
bool is_internal_runtime_tool_name(const std::vector<Json>& tools, std::string_view name);
// /error/message when text, else summary when text, else the default.
std::string runtime_error_message(const Json& answer, std::string_view fallback);
// The accepted project data of a get_project_info answer, or one of the four texts.
std::expected<Json, std::string> parse_ae_project_info(const Json& answer, const std::optional<Json>& status_answer);
Json default_runtime_status_data();

}  // namespace kiv
