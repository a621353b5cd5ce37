#pragma once

// The one answer shape of every core tool: a success object that belongs to the tool, or
// the standard failure object built from a CoreToolError. Every error built here is
// "recoverable": the agent may correct the call or its target and try again.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kDefaultToolHint =
    "Read the target state, correct the call using error.details, or choose another tool before retrying.";

struct CoreToolError {
  std::string code;
  std::string message;
  std::optional<std::string> hint;
  std::optional<Json> details;  // replaces the default details object as a whole
};

CoreToolError core_tool_error(std::string_view code, std::string message);
CoreToolError tool_failed_error(std::string message);

// {candidates: [], example: null, expected: null, issues: [], received: null}
Json default_tool_error_details();

// The error object alone: classification, code, details, hint, message.
Json core_tool_error_object(CoreToolError error);

// {error, ok: false, summary: message, toolName}
Json core_tool_error_result(std::string_view tool_name, CoreToolError error);

Json cancelled_not_started_result(std::string_view tool_name);

// The member's text, untrimmed, when it is a text that is not blank; else
// "Missing required argument: <key>".
std::expected<std::string, std::string> required_text_argument(const Json& arguments, std::string_view key);

}  // namespace kiv
