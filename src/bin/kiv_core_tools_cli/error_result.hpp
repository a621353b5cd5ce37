/*
 * Gives refusals one vocabulary: fixed code strings, and a function that wraps a code and a
 * message in the JSON value returned. The codes are views of string literals, so they stay valid
 * for the whole run of the program.
 */
#pragma once

#include <string_view>

#include "json_value.hpp"

namespace kiv::tools_cli {

// Error codes of the tools' refusals.
inline constexpr std::string_view kInvalidToolArguments = "INVALID_TOOL_ARGUMENTS";
inline constexpr std::string_view kTooManyImages = "TOO_MANY_IMAGES";
inline constexpr std::string_view kFileNotFound = "FILE_NOT_FOUND";
inline constexpr std::string_view kFileTooLarge = "FILE_TOO_LARGE";
inline constexpr std::string_view kFileReadFailed = "FILE_READ_FAILED";
inline constexpr std::string_view kSkillNotFound = "SKILL_NOT_FOUND";
inline constexpr std::string_view kUnknownTool = "UNKNOWN_TOOL";

// {"error":{"classification":"recoverable","code":…,"message":…},"ok":false}
JsonValue cli_error_result(std::string_view code, std::string_view message);

}  // namespace kiv::tools_cli
