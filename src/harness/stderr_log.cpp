/*
 * Drains one sidecar child's standard error into the shared diagnostic log, line by line, until
 * the pipe ends or fails.
 */
#include "harness/stderr_log.hpp"

#include <string>

#include "base/unicode.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/process/pipe_line_reader.hpp"

namespace kiv {

namespace {
constexpr std::size_t kReadBuffer = 8 * 1024;
}  // namespace

void log_sidecar_stderr_lines(std::shared_ptr<HarnessDiagnosticLog> log, std::uint32_t pid, UniqueFd pipe) {
  PipeLineReader reader(std::move(pipe), kReadBuffer);
  const std::string prefix = "pid=" + std::to_string(pid);
  std::string line;
  for (;;) {
    // The extra byte tells a line that fits from one that was cut: a result of kLogLineLimit + 1
    // bytes is over the limit.
    if (auto read = reader.read_line(line, kLogLineLimit + 1); !read) {
      log_harness_entry(*log, prefix + " stderr read failed: " + std::string(io_error_kind_name(read.error())));
      return;
    }
    // A blank line still carries its newline, so an empty result means the end of the pipe.
    if (line.empty()) return;
    if (line.size() <= kLogLineLimit) {
      std::lock_guard lock(log->mutex);
      std::string text = decode_utf8_lossy(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      write_harness_log_entry(*log, prefix + " stderr: " + text);
      continue;
    }
    log_harness_entry(*log, prefix + " stderr: [oversized line omitted]");
    // A piece that ends in a newline is already a whole line; skipping then would lose the next
    // one.
    if (line.back() != '\n' && !reader.skip_line()) return;
  }
}

}  // namespace kiv
