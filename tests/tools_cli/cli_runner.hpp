#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kiv::testing {

struct CliRun {
  int exit_status = -1;
  std::string out;
  std::string err;
};

enum class CliOutput {
  piped,           // standard output read by the test
  closed_by_reader, // a pipe whose reading end is closed before the run
  absent,          // no standard output at all
};

struct CliOptions {
  // Variables to set (a value) or remove (nothing) for the child.
  std::map<std::string, std::optional<std::string>> environment;
  std::optional<std::filesystem::path> working_dir;
  std::filesystem::path program = KIV_TOOLS_CLI_PATH;
  CliOutput output = CliOutput::piped;
};

// Runs a program with the given arguments as a child with piped standard
// streams: writes `input`, closes its standard input and collects both
// outputs until it ends. `options.program` is not used.
CliRun run_process(const std::vector<std::string>& argv, const std::string& input, const CliOptions& options = {});

// Runs the console program as a child with piped standard streams: writes
// `input`, closes its standard input and collects both outputs until it ends.
CliRun run_tools_cli(const std::string& input, const CliOptions& options = {});

}  // namespace kiv::testing
