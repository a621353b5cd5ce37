/*
 * Builds the JSON value that ends a runtime tool call. map_runtime_tool_result looks for the
 * tool's own envelope and passes it on; replies without one, RPC errors and transport errors are
 * turned into a code, classification and outcome and handed to build_runtime_tool_failure, which
 * gives them one common shape. The functions share no state, and the caller supplies the start
 * time from which the duration is measured.
 */
#include "runtime/runtime_tool_failure.hpp"

#include "base/bounded_json.hpp"
#include "base/unicode.hpp"

namespace kiv {

namespace {

// Both count characters, not bytes. The limit must stay twice the kept length, since the omitted
// count is worked out as the total minus the limit.
constexpr std::size_t kResultTextLimit = 2000;
constexpr std::size_t kResultTextKeep = 1000;
constexpr std::string_view kUnconfirmedHint =
    "Read the current After Effects state before retrying; Kiv could not confirm the outcome.";
constexpr std::string_view kCheckArgumentsHint = "Check the tool name and arguments against tools/list before retrying.";

std::uint64_t elapsed_ms(ToolCallStart start) {
  const auto now = std::chrono::steady_clock::now();
  // A start in the future would give a negative duration, which turns into a huge number once
  // unsigned; it counts as 0.
  if (start > now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// The mark of an envelope: an object whose "ok" is true or false. {"ok":"true"} and {"ok":1} do
// not pass.
bool has_boolean_ok(const Json& value) {
  if (!value.is_object()) return false;
  const auto ok = value.find("ok");
  return ok != value.end() && ok->is_boolean();
}

// Byte offset of the first `chars` characters of valid UTF-8 text.
std::size_t offset_of_chars(std::string_view text, std::size_t chars) {
  // Steps by whole characters so that a cut cannot split one: for "é1" and one character the
  // offset is 2. It stops at the end when the text is shorter.
  std::size_t at = 0;
  for (std::size_t i = 0; i < chars && at < text.size(); ++i) at += decode_utf8_char(text.substr(at)).length;
  return at;
}

// Keeps the first and last 1000 characters of a text over 2000. With 2500, the head is characters
// 0 to 999, the tail starts at 1500, and the note between them says 500 were omitted.
std::string shortened_result_text(std::string_view text) {
  const std::size_t count = scalar_count(text);
  if (count <= kResultTextLimit) return std::string(text);
  const auto head_end = offset_of_chars(text, kResultTextKeep);
  const auto tail_start = offset_of_chars(text, count - kResultTextKeep);
  return std::string(text.substr(0, head_end)) + "\n\n[... " + std::to_string(count - kResultTextLimit) +
         " characters omitted ...]\n\n" + std::string(text.substr(tail_start));
}

// Changes A to Z alone, whatever the locale, and leaves the bytes of multi-byte characters as they
// are.
std::string ascii_lower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

Json build_runtime_tool_failure(const std::string& tool_name, std::string_view code, const std::string& message,
                                std::string_view hint, std::string_view classification, std::string_view outcome,
                                ToolCallStart start, std::optional<Json> details) {
  // The message appears here and again as the summary. "details" is left out when none are given,
  // whereas requestId is present as null.
  Json error{{"classification", classification}, {"code", code}, {"hint", hint}, {"message", message}};
  if (details) error["details"] = std::move(*details);
  return Json{{"error", std::move(error)},
              {"execution", {{"durationMs", elapsed_ms(start)}, {"outcome", outcome}, {"requestId", nullptr}}},
              {"ok", false},
              {"summary", message},
              {"toolName", tool_name}};
}

std::optional<std::string> runtime_result_text(const Json& result) {
  if (!result.is_object()) return std::nullopt;
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return std::nullopt;
  // Items that are not objects, not of type "text", or without string text are passed over. An
  // empty string still counts as the first text and ends the search.
  for (const auto& item : *content) {
    if (!item.is_object()) continue;
    const auto type = item.find("type");
    const auto text = item.find("text");
    if (type != item.end() && *type == "text" && text != item.end() && text->is_string()) {
      return text->get<std::string>();
    }
  }
  return std::nullopt;
}

Json map_runtime_tool_result(const std::string& tool_name, const Json& result, ToolCallStart start) {
  std::optional<Json> envelope;
  // structuredContent comes first; the text is parsed just when that held no envelope.
  if (result.is_object()) {
    if (const auto structured = result.find("structuredContent");
        structured != result.end() && has_boolean_ok(*structured)) {
      envelope = *structured;
    }
  }
  const auto text = runtime_result_text(result);
  if (!envelope && text) {
    // Text that is not acceptable JSON comes back discarded and does not throw, so ordinary prose
    // falls through to the failure below.
    const Json parsed = parse_bounded_json_or_discarded(*text);
    if (!parsed.is_discarded() && has_boolean_ok(parsed)) envelope = parsed;
  }
  if (envelope) {
    // A missing, non-string or empty toolName is filled in; a name the tool gave itself is kept,
    // even if it differs from the one called.
    const auto name = envelope->find("toolName");
    if (name == envelope->end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
      (*envelope)["toolName"] = tool_name;
    }
    return *envelope;
  }
  // isError chooses between the two codes and nothing else. The outcome is unknown either way,
  // since the tool did reply but did not say what it changed.
  bool is_error = false;
  if (result.is_object()) {
    if (const auto flag = result.find("isError"); flag != result.end() && flag->is_boolean()) is_error = flag->get<bool>();
  }
  const std::string stripped = text ? std::string(trim_white_space(*text)) : std::string();
  const std::string message =
      stripped.empty() ? std::string("Kiv Runtime returned a result without an envelope.") : shortened_result_text(stripped);
  return build_runtime_tool_failure(tool_name, is_error ? "TOOL_INTERNAL_ERROR" : "INVALID_RUNTIME_RESULT", message,
                                    kUnconfirmedHint, "unknown_outcome", kOutcomeUnknown, start);
}

Json map_runtime_rpc_error(const std::string& tool_name, std::int64_t code, const std::string& message,
                           const std::optional<Json>& data, ToolCallStart start) {
  // The lowered copy serves the matching below; the failure shows the message as it was received.
  const std::string lowered = ascii_lower(message);
  // These stand for codes not handled below: the tool may have run before the error, so no claim
  // is made that nothing changed.
  std::string_view failure_code = "RUNTIME_RPC_ERROR";
  std::string_view classification = "unknown_outcome";
  std::string_view outcome = kOutcomeUnknown;
  // In JSON-RPC, -32601 is an unknown method and -32602 invalid parameters. Both are refusals
  // before the tool runs, hence not_started.
  if (code == -32601) {
    failure_code = "RUNTIME_PROTOCOL_ERROR";
    classification = "fatal";
    outcome = kOutcomeNotStarted;
  } else if (code == -32602) {
    // The message tells a wrong name from wrong arguments: "Unknown tool: x" gives UNKNOWN_TOOL,
    // which is fatal, while "missing field" gives INVALID_TOOL_ARGUMENTS, which a corrected call
    // can recover from.
    const bool unknown = lowered.find("unknown tool") != std::string::npos || lowered.find("not found") != std::string::npos;
    failure_code = unknown ? "UNKNOWN_TOOL" : "INVALID_TOOL_ARGUMENTS";
    classification = unknown ? "fatal" : "recoverable";
    outcome = kOutcomeNotStarted;
  }
  return build_runtime_tool_failure(tool_name, failure_code, "Kiv Runtime rejected the call: " + message,
                                    kCheckArgumentsHint, classification, outcome, start,
                                    Json{{"rpcCode", code}, {"rpcData", data.value_or(Json(nullptr))}});
}

Json runtime_unavailable_failure(const std::string& tool_name, const std::string& error, std::string_view outcome,
                                 ToolCallStart start) {
  // The outcome alone settles both the hint and the classification, so a caller must pass
  // kOutcomeNotStarted just when the request was not sent.
  const bool not_started = outcome == kOutcomeNotStarted;
  return build_runtime_tool_failure(
      tool_name, "RUNTIME_UNAVAILABLE", "Kiv Runtime is unavailable: " + error,
      not_started ? "Kiv Runtime is not running. Nothing was sent to After Effects; retry after the runtime restarts."
                  : "Kiv Runtime stopped while the request was in flight. Read the current After Effects state before "
                    "retrying.",
      not_started ? "recoverable" : "unknown_outcome", outcome, start);
}

}  // namespace kiv
