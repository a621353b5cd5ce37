/*
 * Builds the failure object a core tool answers with. core_tool_error sets code and message, a
 * caller may add a hint or details, and core_tool_error_result wraps the finished error object
 * with the tool's name. required_text_argument stands apart: it checks one argument and reports a
 * plain message.
 */
#include "tools/core_tool_result.hpp"

#include "base/unicode.hpp"

namespace kiv {

CoreToolError core_tool_error(std::string_view code, std::string message) {
  // Hint and details stay unset here; core_tool_error_object fills in the defaults later.
  return CoreToolError{std::string(code), std::move(message), std::nullopt, std::nullopt};
}

CoreToolError tool_failed_error(std::string message) { return core_tool_error("TOOL_FAILED", std::move(message)); }

Json default_tool_error_details() {
  return Json{{"candidates", Json::array()},
              {"example", nullptr},
              {"expected", nullptr},
              {"issues", Json::array()},
              {"received", nullptr}};
}

Json core_tool_error_object(CoreToolError error) {
  return Json{{"classification", "recoverable"},
              {"code", std::move(error.code)},
              {"details", error.details ? std::move(*error.details) : default_tool_error_details()},
              {"hint", error.hint ? std::move(*error.hint) : std::string(kDefaultToolHint)},
              {"message", std::move(error.message)}};
}

Json core_tool_error_result(std::string_view tool_name, CoreToolError error) {
  // The message is copied before the error is moved from in the next statement, since it appears
  // both as the summary and inside the error object.
  std::string summary = error.message;
  return Json{{"error", core_tool_error_object(std::move(error))},
              {"ok", false},
              {"summary", std::move(summary)},
              {"toolName", std::string(tool_name)}};
}

Json cancelled_not_started_result(std::string_view tool_name) {
  auto error = core_tool_error("CANCELLED_NOT_STARTED", "The run was cancelled; this tool did not run.");
  error.hint = "Nothing changed. Start a new request if the user wants to continue.";
  return core_tool_error_result(tool_name, std::move(error));
}

std::expected<std::string, std::string> required_text_argument(const Json& arguments, std::string_view key) {
  // Arguments that are no object, an absent key, a non-text value and a blank text all end in the
  // same message.
  if (arguments.is_object()) {
    const auto found = arguments.find(key);
    if (found != arguments.end() && found->is_string()) {
      const auto& text = found->get_ref<const std::string&>();
      if (!trim_white_space(text).empty()) return text;
    }
  }
  return std::unexpected("Missing required argument: " + std::string(key));
}

}  // namespace kiv
