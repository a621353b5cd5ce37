/*
 * Turns sidecar events, turn changes and cancellations into rows of a session's trace. A tool's
 * start is filed in open_tools under its id and its completion takes the entry out again, so the
 * end row can repeat the run, name and target and give the duration; active_turn_run_id does the
 * pairing for the one pending turn. Rows go through append_session_trace_row, which adds the
 * common fields and passes one JSON line to the trace files. No lock is taken here.
 */
#include "harness/session_trace.hpp"

#include <array>
#include <atomic>
#include <iostream>
#include <vector>

#include "base/bounded_json.hpp"
#include "base/json_members.hpp"
#include "base/json_strict_equal.hpp"
#include "harness/harness_id.hpp"
#include "harness/host_state.hpp"
#include "harness/session_trace_files.hpp"

namespace kiv {

namespace {

constexpr std::array<std::string_view, 4> kUsageTokenKeys = {"inputTokens", "outputTokens",
                                                             "cacheCreationInputTokens", "cachedInputTokens"};

// Shared by all sessions of the process; the atomic exchange lets exactly one caller through even
// when two sessions fail at once.
std::atomic<bool> trace_failure_reported{false};

void report_first_failure(const std::string& error) {
  if (trace_failure_reported.exchange(true)) return;
  const bool denied = error.find("Permission denied") != std::string::npos;
  std::cerr << "Kiv harness: trace unavailable (" << (denied ? "PermissionDenied" : "Other") << ")\n";
}

Json trace_target(const Json& payload) {
  const Json* target = json_member(payload, "target");
  return harness_id_value(target ? *target : json_member_or_null(payload, "traceTarget"));
}

bool payload_background(const Json& payload) {
  const Json* background = json_member(payload, "background");
  return background && background->is_boolean() && background->get<bool>();
}

void trace_tool_start(SessionTrace& trace, const Json& event, const Json& payload, bool is_invoke) {
  if (text_member_or_empty(payload, "toolName") == "kiv_hook_context") return;
  const std::string* id = nullptr;
  // The first key that holds a text decides. If that text is no valid id the event is dropped; the
  // later keys are not tried.
  for (std::string_view key : {"toolUseId", "requestId", "toolCallId"}) {
    if ((id = json_text_member(payload, key))) break;
  }
  if (!id || !is_valid_harness_id(*id)) return;
  // A second start under an open id writes no row. An invoke still replaces target and background,
  // so the end row carries the invoke's target, while run id, tool name and start time stay those
  // of the first event.
  if (auto open = trace.open_tools.find(*id); open != trace.open_tools.end()) {
    if (is_invoke) {
      open->second.target = trace_target(payload);
      open->second.background = payload_background(payload);
    }
    return;
  }
  const Json run_id = json_member_or_null(event, "runId");
  const Json tool_name = harness_id_value(json_member_or_null(payload, "toolName"));
  const Json target = trace_target(payload);
  append_session_trace_row(trace, "tool.started", run_id,
                           Json{{"toolName", tool_name}, {"toolUseId", *id}, {"target", target}});
  // Filed even when the row above could not be written, so the completion is still matched. The
  // steady clock keeps the duration free of changes to the wall clock.
  trace.open_tools.emplace(*id, OpenToolTrace{run_id, tool_name, target, std::chrono::steady_clock::now(),
                                              payload_background(payload)});
}

// The result that tells whether the tool succeeded: the output (or its result object)
// when it carries a boolean ok, else the first text content part that parses to one.
Json effective_result(const Json& output) {
  const Json* nested = json_member(output, "result");
  const Json candidate = nested && nested->is_object() ? *nested : output;
  const Json* ok = json_member(candidate, "ok");
  if (ok && ok->is_boolean()) return candidate;
  const Json* content = json_member(candidate, "content");
  if (content && content->is_array()) {
    for (const Json& part : *content) {
      const std::string* text = json_text_member(part, "text");
      if (text_member_or_empty(part, "type") != "text" || !text) continue;
      Json parsed = parse_bounded_json_or_discarded(*text);
      const Json* parsed_ok = parsed.is_discarded() ? nullptr : json_member(parsed, "ok");
      if (parsed_ok && parsed_ok->is_boolean()) return parsed;
    }
  }
  // No boolean ok anywhere: the end row then says ok false, yet its outcome is "completed" unless
  // execution.outcome holds a text.
  return candidate;
}

}  // namespace

void append_session_trace_row(SessionTrace& trace, std::string_view type, const Json& run_id, Json fields) {
  if (!trace.trace_folder) return;
  Json row = std::move(fields);
  // Set after the caller's fields, so a field with one of these names is overwritten.
  row["schemaVersion"] = 1;
  row["timestampMs"] = unix_millis_now();
  row["type"] = type;
  row["sessionId"] = trace.trace_session_id;
  row["runId"] = harness_id_value(run_id);
  // The unindented dump escapes line breaks inside strings, which keeps a row on one line; the
  // replace handler swaps invalid UTF-8 for a substitute character where the default would throw.
  auto appended = append_trace_line(*trace.trace_folder, trace.trace_session_id,
                                    row.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!appended) report_first_failure(appended.error());
}

void trace_harness_event(SessionTrace& trace, const Json& event) {
  const std::string* type = json_text_member(event, "type");
  if (!type) return;
  const Json& payload = json_member_ref(event, "payload");
  if (*type == "tool.invoke" || *type == "tool.started") {
    trace_tool_start(trace, event, payload, *type == "tool.invoke");
  } else if (*type == "tool.completed") {
    trace_tool_completed(trace, text_member_or_empty(payload, "toolCallId"), json_member_or_null(payload, "output"));
  } else if (*type == "usage") {
    Json fields = Json::object();
    for (std::string_view key : kUsageTokenKeys) {
      if (auto tokens = json_unsigned_member(payload, key)) fields[std::string(key)] = *tokens;
    }
    append_session_trace_row(trace, "usage", json_member_or_null(event, "runId"), std::move(fields));
  } else if (*type == "hook") {
    append_session_trace_row(trace, "hook", json_member_or_null(event, "runId"),
                             Json{{"hook", harness_id_value(json_member_or_null(payload, "hook"))},
                                  {"toolUseId", harness_id_value(json_member_or_null(payload, "toolCallId"))},
                                  {"decision", harness_id_value(json_member_or_null(payload, "decision"))},
                                  {"code", harness_id_value(json_member_or_null(payload, "code"))}});
  }
}

void trace_tool_completed(SessionTrace& trace, std::string_view tool_use_id, const Json& output) {
  const auto open = trace.open_tools.find(std::string(tool_use_id));
  if (open == trace.open_tools.end()) return;
  // Moved out before the erase destroys the entry. With the entry gone, a second completion of the
  // same id finds nothing and writes no second end row.
  const OpenToolTrace tool = std::move(open->second);
  trace.open_tools.erase(open);
  const Json result = effective_result(output);
  const Json* ok = json_member(result, "ok");
  const Json error = json_member_or_null(result, "error");
  const Json execution = json_member_or_null(result, "execution");
  const std::string* outcome = json_text_member(execution, "outcome");
  const auto elapsed = std::chrono::steady_clock::now() - tool.started_at;
  append_session_trace_row(
      trace, "tool.completed", tool.run_id,
      Json{{"toolName", tool.tool_name},
           {"target", tool.target},
           {"toolUseId", tool_use_id},
           {"durationMs", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()},
           {"ok", ok && ok->is_boolean() && ok->get<bool>()},
           {"code", harness_id_value(json_member_or_null(error, "code"))},
           {"outcome", outcome ? harness_id_value(*outcome) : Json("completed")}});
}

void classify_tool_outcome(SessionTrace& trace, bool include_background) {
  // Ids are collected first because trace_tool_completed erases from open_tools, which would
  // invalidate the iterator of a loop running over it.
  std::vector<std::string> ids;
  for (const auto& [id, tool] : trace.open_tools) {
    if (include_background || !tool.background) ids.push_back(id);
  }
  // Shaped like a tool result: effective_result accepts it at its boolean ok, and the row draws
  // code and outcome from it.
  const Json cancelled = {{"ok", false}, {"error", {{"code", "TOOL_CANCELLED"}}}, {"execution", {{"outcome", "unknown"}}}};
  for (const std::string& id : ids) trace_tool_completed(trace, id, cancelled);
}

void trace_turn_started(SessionTrace& trace, const Json& run_id, std::string_view kind) {
  // A repeated start of the pending run changes nothing. With run r1 pending, a start of r2 first
  // writes the end of r1 as partial and replaced; with none pending that call returns without a
  // row.
  if (trace.active_turn_run_id && json_strict_equal(*trace.active_turn_run_id, run_id)) return;
  trace_turn_completed(trace, Json{{"taskStatus", "partial"}, {"stopReason", "replaced"}});
  trace.active_turn_run_id = run_id;
  append_session_trace_row(trace, "turn.started", run_id, Json{{"kind", kind}});
}

void trace_turn_completed(SessionTrace& trace, const Json& payload) {
  if (!trace.active_turn_run_id) return;
  const Json run_id = std::move(*trace.active_turn_run_id);
  // A moved-from optional still counts as set, so it must be reset, or the next call would end the
  // turn again.
  trace.active_turn_run_id.reset();
  append_session_trace_row(trace, "turn.completed", run_id,
                           Json{{"taskStatus", harness_id_value(json_member_or_null(payload, "taskStatus"))},
                                {"stopReason", harness_id_value(json_member_or_null(payload, "stopReason"))},
                                {"code", harness_id_value(json_member_or_null(payload, "code"))}});
}

}  // namespace kiv
