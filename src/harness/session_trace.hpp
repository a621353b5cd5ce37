#pragma once

// The trace bookkeeping of one harness session: which turn and which tools have a start
// row without their end row yet. Held inside the session's host state and touched only
// under the host lock; the operations write rows to the session's trace files.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.hpp"

namespace kiv {

struct OpenToolTrace {
  Json run_id;
  Json tool_name;
  Json target;
  std::chrono::steady_clock::time_point started_at;
  bool background = false;
};

struct SessionTrace {
  std::string trace_session_id;
  // No folder: no row is ever written for the session.
  std::optional<std::filesystem::path> trace_folder;
  std::optional<Json> active_turn_run_id;
  std::unordered_map<std::string, OpenToolTrace> open_tools;
};

// Rows of one sidecar event ("tool.invoke", "tool.started", "tool.completed", "usage",
// "hook"), filing or closing open tools.
void trace_harness_event(SessionTrace& trace, const Json& event);
// Closes the open tool under the id with its "tool.completed" row; nothing when none is open.
void trace_tool_completed(SessionTrace& trace, std::string_view tool_use_id, const Json& output);
// Closes open tools as cancelled: all of them, or only those not marked background.
void classify_tool_outcome(SessionTrace& trace, bool include_background);
void trace_turn_started(SessionTrace& trace, const Json& run_id, std::string_view kind);
// Ends the pending turn with the payload's taskStatus, stopReason and code; nothing when
// no turn is pending.
void trace_turn_completed(SessionTrace& trace, const Json& payload);

// Writes one row of the given type; a failed row is lost (the first failure of the
// process prints one line on stderr).
void append_session_trace_row(SessionTrace& trace, std::string_view type, const Json& run_id, Json fields);

}  // namespace kiv
