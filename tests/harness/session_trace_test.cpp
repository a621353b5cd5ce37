/*
 * Tests the trace that turns a session's harness events into one JSON row per line, and the files
 * that hold those rows. SessionTrace remembers the current turn and the tools still open, so
 * repeated or unmatched events add no row and whatever is left open gets a closing row later. The
 * second test covers the file layer below it: rotation at a size limit, reading back with the
 * oldest file first, and the inputs it refuses.
 */
#include "harness/session_trace.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/session_trace_files.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

// Reads the current file, index 0, and removes the two time fields, which differ from run to run
// and would break exact comparison.
std::vector<Json> rows(const std::filesystem::path& folder, const std::string& id) {
  std::ifstream in(harness_trace_file_path(folder, id, 0));
  std::vector<Json> out;
  for (std::string line; std::getline(in, line);) {
    Json row = Json::parse(line);
    row.erase("timestampMs");
    row.erase("durationMs");
    out.push_back(row);
  }
  return out;
}

Json trace_event(const std::string& type, Json payload) {
  return Json{{"type", type}, {"runId", "run"}, {"payload", std::move(payload)}};
}

TEST(SessionTrace, EventsToRows) {
  testing::ScopedTempDir dir;
  SessionTrace trace{"s1", dir.path(), std::nullopt, {}};
  trace_turn_started(trace, "run", "user");
  // Starting the same run again writes no second turn.started row.
  trace_turn_started(trace, "run", "user");
  trace_harness_event(trace, trace_event("tool.started", {{"toolCallId", "t1"}, {"toolName", "a"}}));
  // t1 is already open, so this adds no row; it records the target and the background mark, which
  // show up only in the closing row.
  trace_harness_event(trace, trace_event("tool.invoke", {{"requestId", "t1"}, {"target", "core"}, {"background", true}}));
  // Neither this hook call nor the completion of the unknown id "nope" below leaves a row.
  trace_harness_event(trace, trace_event("tool.invoke", {{"requestId", "t2"}, {"toolName", "kiv_hook_context"}}));
  // Only non-negative whole numbers are kept, so -1 and 2.5 vanish and the usage row holds
  // inputTokens alone.
  trace_harness_event(trace, trace_event("usage", {{"inputTokens", 12}, {"outputTokens", -1}, {"cachedInputTokens", 2.5}}));
  trace_harness_event(trace, trace_event("tool.completed", {{"toolCallId", "nope"}}));
  trace_harness_event(trace, trace_event("tool.invoke", {{"requestId", "t3"}, {"toolName", "b"}}));
  // The outcome is read from the JSON inside the text content: "ok":true there gives ok true and
  // "completed".
  trace_tool_completed(trace, "t3",
                       {{"content", {{{"type", "text"}, {"text", R"({"ok":true})"}}}}});
  classify_tool_outcome(trace, false);
  EXPECT_TRUE(trace.open_tools.contains("t1")) << "background tools outlive the turn";
  // With true, background tools are closed as well, so t1 gets its TOOL_CANCELLED row with outcome
  // "unknown".
  classify_tool_outcome(trace, true);
  // The first run never reported its end, so starting another closes it as "partial" with the
  // reason "replaced" before the new row is written.
  trace_turn_started(trace, "run2", "notification");
  const std::vector<Json> expected = {
      {{"kind", "user"}},
      {{"toolName", "a"}, {"toolUseId", "t1"}, {"target", nullptr}},
      {{"inputTokens", 12}},
      {{"toolName", "b"}, {"toolUseId", "t3"}, {"target", nullptr}},
      {{"toolName", "b"}, {"toolUseId", "t3"}, {"target", nullptr}, {"ok", true}, {"code", nullptr},
       {"outcome", "completed"}},
      {{"toolName", "a"}, {"toolUseId", "t1"}, {"target", "core"}, {"ok", false}, {"code", "TOOL_CANCELLED"},
       {"outcome", "unknown"}},
      {{"taskStatus", "partial"}, {"stopReason", "replaced"}, {"code", nullptr}},
      {{"kind", "notification"}},
  };
  const std::vector<std::string> types = {"turn.started",   "tool.started",   "usage",          "tool.started",
                                          "tool.completed", "tool.completed", "turn.completed", "turn.started"};
  const auto written = rows(dir.path(), "s1");
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    Json want = expected[i];
    want["type"] = types[i];
    want["schemaVersion"] = 1;
    want["sessionId"] = "s1";
    want["runId"] = i == 7 ? "run2" : "run";
    EXPECT_EQ(written[i], want) << i;
  }
}

TEST(SessionTrace, FilesRotateAndReadOldestFirst) {
  testing::ScopedTempDir dir;
  const std::string short_line(98, 'x');  // 99 bytes with the line feed
  {
    std::ofstream current(harness_trace_file_path(dir.path(), "s", 0), std::ios::binary);
    // Leaves 100 bytes free. The 99-byte line fits with one byte to spare; "yy" and its line feed
    // need 3, so the file is moved to index 1 and a new one begun.
    current << std::string(kMaxTraceFileBytes - 100, 'a');
  }
  ASSERT_TRUE(append_trace_line(dir.path(), "s", short_line));
  EXPECT_FALSE(std::filesystem::exists(harness_trace_file_path(dir.path(), "s", 1)));
  ASSERT_TRUE(append_trace_line(dir.path(), "s", "yy"));
  EXPECT_TRUE(std::filesystem::exists(harness_trace_file_path(dir.path(), "s", 1)));
  const auto read = read_session_trace_file(dir.path(), "s");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2U);
  EXPECT_EQ((*read)[0]["name"], "s.1.jsonl");
  EXPECT_EQ((*read)[1]["content"], "yy\n");
  // A dot is refused in a session id; file names such as "s.1.jsonl" use dots to separate the
  // parts.
  EXPECT_EQ(append_trace_line(dir.path(), "s.x", "z").error(), "Invalid trace session");
  // The text equals the limit, and its line feed takes it over, so not even an empty file could
  // hold the row.
  EXPECT_EQ(append_trace_line(dir.path(), "s", std::string(kMaxTraceFileBytes, 'z')).error(), "Trace row too large");
  std::filesystem::create_symlink(dir.path(), dir.path() / "link");
  EXPECT_EQ(read_session_trace_file(dir.path() / "link", "s").error(), "Linked trace directory");
}

}  // namespace
}  // namespace kiv
