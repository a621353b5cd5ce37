/*
 * Reads loosely shaped JSON answers without throwing on missing members: lookups yield null, and
 * each reader tests the type before using a value. On top of that, project answers are checked and
 * failures reduced to a few fixed texts, timeouts are bounded, and internal tool names are
 * recognised.
 */
#include "runtime/runtime_tool_answers.hpp"

#include <cmath>

#include "base/unicode.hpp"
#include "runtime/runtime_tool_listing.hpp"

namespace kiv {

namespace {

// The result refers into `value` or to one shared null, so it must not outlive `value`. The
// contains test comes first because at() throws on a missing path.
const Json& pointer_or_null(const Json& value, const char* pointer) {
  static const Json null_value;
  const Json::json_pointer path(pointer);
  if (!value.contains(path)) return null_value;
  return value.at(path);
}

bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

std::optional<std::string> error_code(const Json& answer) {
  const auto& code = pointer_or_null(answer, "/error/code");
  if (!code.is_string()) return std::nullopt;
  return code.get<std::string>();
}

// Needs ok true, a non-blank valid UTF-8 name other than the "No AE Project" placeholder, and a
// projectPath that is present as text or null.
bool project_data_accepted(const Json& answer) {
  if (!answer.is_object() || !is_true(pointer_or_null(answer, "/ok"))) return false;
  const auto& data = pointer_or_null(answer, "/data");
  if (!data.is_object()) return false;
  const auto& name = pointer_or_null(data, "/projectName");
  if (!name.is_string()) return false;
  const auto& name_text = name.get_ref<const std::string&>();
  if (!is_valid_utf8(name_text) || trim_white_space(name_text).empty() || name_text == "No AE Project") return false;
  const auto path = data.find("projectPath");
  if (path == data.end() || !(path->is_string() || path->is_null())) return false;
  const bool path_empty = path->is_null() || path->get_ref<const std::string&>().empty();
  if (const auto saved = data.find("isSaved"); saved != data.end() && saved->is_boolean()) {
    // Equal flags contradict each other: saved with an empty path, or unsaved with a path. A
    // missing or non-Boolean isSaved skips this test.
    if (saved->get<bool>() == path_empty) return false;
  }
  return true;
}

}  // namespace

Json runtime_tool_answer(const std::string& tool_name, Json answer) {
  const auto& ok = pointer_or_null(answer, "/ok");
  // Read out before the answer is moved below, since `ok` refers into it.
  const bool ok_value = ok.is_boolean() && ok.get<bool>();
  return Json{{"ok", ok_value}, {"result", std::move(answer)}, {"toolName", tool_name}};
}

std::optional<std::chrono::nanoseconds> timeout_from_seconds(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0)) return std::nullopt;
  // 0.2 becomes 1 s and 3600 becomes 900 s; the upper bound also keeps the cast to integer
  // nanoseconds from overflowing.
  const double clamped = std::clamp(*seconds, 1.0, 900.0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(clamped));
}

bool is_internal_runtime_tool_name(RuntimeSidecar& sidecar, std::string_view name) {
  // Tested first so the fixed names are recognised even while no catalogue is cached.
  if (is_fixed_internal_runtime_tool_name(name)) return true;
  const auto tools = cached_runtime_tools(sidecar);
  return tools && is_internal_runtime_tool_name(*tools, name);
}

bool is_internal_runtime_tool_name(const std::vector<Json>& tools, std::string_view name) {
  if (is_fixed_internal_runtime_tool_name(name)) return true;
  for (const auto& entry : tools) {
    const auto& entry_name = pointer_or_null(entry, "/name");
    if (entry_name.is_string() && entry_name == name && is_internal_runtime_tool(entry)) return true;
  }
  return false;
}

std::string runtime_error_message(const Json& answer, std::string_view fallback) {
  // Empty text still counts as text, so an empty message is returned rather than the summary or
  // fallback.
  if (const auto& message = pointer_or_null(answer, "/error/message"); message.is_string()) return message;
  if (const auto& summary = pointer_or_null(answer, "/summary"); summary.is_string()) return summary;
  return std::string(fallback);
}

// The order decides the text: usable data wins, then the answer's own error code or placeholder
// name, and the status answer is consulted only when those explain nothing.
std::expected<Json, std::string> parse_ae_project_info(const Json& answer, const std::optional<Json>& status_answer) {
  if (project_data_accepted(answer)) return answer.at("data");
  const auto code = error_code(answer);
  if (code == "AE_NO_PROJECT") return std::unexpected(std::string(kNoActiveAeProjectText));
  if (is_true(pointer_or_null(answer, "/ok")) && pointer_or_null(answer, "/data/projectName") == "No AE Project") {
    return std::unexpected(std::string(kNoActiveAeProjectText));
  }
  if (code == "AE_OUTCOME_UNKNOWN" || code == "DEADLINE_EXCEEDED_NOT_STARTED") {
    return std::unexpected(std::string(kAeProjectTimedOut));
  }
  if (code == "RUNTIME_UNAVAILABLE" || code == "CEP_PANEL_NOT_CONNECTED") {
    return std::unexpected(std::string(kAeConnectionUnavailableText));
  }
  // Only an explicit false counts as disconnected; a missing panelConnected reads as null and
  // falls through to the unreadable text.
  if (status_answer && is_true(pointer_or_null(*status_answer, "/ok")) &&
      pointer_or_null(*status_answer, "/data/panelConnected") == Json(false)) {
    return std::unexpected(std::string(kAeConnectionUnavailableText));
  }
  return std::unexpected(std::string(kAeProjectUnreadable));
}

Json default_runtime_status_data() {
  return Json{{"aeVersion", nullptr}, {"busy", false},    {"lastSeenAt", nullptr}, {"panelConnected", false},
              {"panelVersion", nullptr}, {"project", nullptr}, {"protocol", nullptr}, {"queueDepth", 0}};
}

}  // namespace kiv
