#pragma once

// Runs an outside tool that makes or inspects test files (ImageMagick, ffmpeg, ...).
#include <string>
#include <vector>

namespace kiv::testing {

struct ToolRun {
  int exit_status = -1;
  std::string out;
};

// Runs argv (searched on PATH) with stdin and stderr on /dev/null; its stdout and status.
ToolRun run_tool(const std::vector<std::string>& argv);

// run_tool, failing the current test when the tool does not exit with 0.
std::string run_tool_ok(const std::vector<std::string>& argv);

}  // namespace kiv::testing
