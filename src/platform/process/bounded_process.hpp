#pragma once

// Runs a short-lived helper program to its end under a time-out and an optional cancel
// flag, keeping a bounded head and tail of each output stream.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"

namespace kiv {

struct BoundedCommand {
  std::string program;
  std::vector<std::string> args;
  // Set over the inherited environment, in order.
  std::vector<std::pair<std::string, std::string>> env = {};
  // None: this process's current folder.
  std::optional<std::filesystem::path> working_dir = std::nullopt;
  // A session of its own, so nothing the program runs can prompt on a terminal.
  bool new_session = false;
};

// What was kept of one output stream: the first head-cap bytes, the last tail-cap bytes
// and how many bytes were written in all.
struct OutputCapture {
  std::string head;
  std::string tail;
  std::uint64_t total = 0;
};

struct BoundedProcessResult {
  OutputCapture stdout_capture;
  OutputCapture stderr_capture;
  std::optional<int> exit_code;  // present when the child exited with a known code
  std::chrono::nanoseconds elapsed{0};
  bool timed_out = false;
  bool cancelled = false;
};

// Standard input is the null device; both outputs are captured by two reader threads.
// On time-out or cancel the child's process group is killed. Errors: "failed to start
// process: <os text>". A cancel flag already set returns at once, nothing started.
std::expected<BoundedProcessResult, std::string> run_bounded_process(const BoundedCommand& command,
                                                                     std::chrono::nanoseconds timeout,
                                                                     const std::atomic<bool>* cancel_flag,
                                                                     std::size_t head_cap, std::size_t tail_cap);

// Head and tail with invalid UTF-8 replaced by U+FFFD; when bytes were left out:
// head, "\n[... N bytes omitted ...]\n", tail.
std::string captured_output_text(const OutputCapture& capture);

// Copies a pipe into a capture in reads of 16 KiB until end of file or a read error.
void drain_child_pipe(UniqueFd pipe, OutputCapture& capture, std::size_t head_cap, std::size_t tail_cap);

}  // namespace kiv
