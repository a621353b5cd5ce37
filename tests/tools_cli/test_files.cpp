/*
 * Writes and reads scratch files as raw bytes, runs helper programs, and builds the JSON text that
 * tool answers are compared with.
 */
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli_runner.hpp"

namespace kiv::testing {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Missing parent folders are made first, so the path must have a parent part; an existing file
  // is replaced whole.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string run_helper(const std::vector<std::string>& argv) {
  const CliRun run = run_process(argv, "");
  // A bad exit status marks the test as failed but does not stop it, so the caller still gets the
  // output.
  EXPECT_EQ(run.exit_status, 0) << argv.front() << ": " << run.err;
  return run.out;
}

std::string json_quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

std::string error_line(const std::string& code, const std::string& message) {
  return R"({"error":{"classification":"recoverable","code":")" + code + R"(","message":)" + json_quoted(message) +
         R"(},"ok":false})" + "\n";
}

}  // namespace kiv::testing
