#pragma once

// How every runtime tool call ends in one JSON value: the tool's own envelope, passed
// through, or a failure that says whether a retry can help and whether After Effects may
// have changed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

using ToolCallStart = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kOutcomeNotStarted = "not_started";
inline constexpr std::string_view kOutcomeUnknown = "unknown";
inline constexpr std::string_view kReadStateBeforeRetry =
    "Read the current After Effects state before retrying; the change may or may not have been applied.";

Json build_runtime_tool_failure(const std::string& tool_name, std::string_view code, const std::string& message,
                                std::string_view hint, std::string_view classification, std::string_view outcome,
                                ToolCallStart start, std::optional<Json> details = std::nullopt);

// The envelope in structuredContent or in the first text item, with its toolName filled
// in; otherwise TOOL_INTERNAL_ERROR or INVALID_RUNTIME_RESULT.
Json map_runtime_tool_result(const std::string& tool_name, const Json& result, ToolCallStart start);

Json map_runtime_rpc_error(const std::string& tool_name, std::int64_t code, const std::string& message,
                           const std::optional<Json>& data, ToolCallStart start);

Json runtime_unavailable_failure(const std::string& tool_name, const std::string& error, std::string_view outcome,
                                 ToolCallStart start);

// The text of the first text content item, when there is one.
std::optional<std::string> runtime_result_text(const Json& result);

}  // namespace kiv
