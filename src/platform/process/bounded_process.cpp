#include "platform/process/bounded_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "base/unicode.hpp"
#include "platform/process/child_process.hpp"

namespace kiv {

namespace {

constexpr std::size_t kReadSize = 16 * 1024;
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kReaderJoinWait = std::chrono::milliseconds(750);

void keep_bytes(OutputCapture& capture, std::string_view bytes, std::size_t head_cap, std::size_t tail_cap) {
  capture.total += bytes.size();
  const std::size_t to_head = std::min(bytes.size(), head_cap - std::min(head_cap, capture.head.size()));
  capture.head.append(bytes.substr(0, to_head));
  bytes.remove_prefix(to_head);
  if (tail_cap == 0 || bytes.empty()) return;
  if (bytes.size() >= tail_cap) {
    capture.tail.assign(bytes.substr(bytes.size() - tail_cap));
    return;
  }
  capture.tail.append(bytes);
  if (capture.tail.size() > tail_cap) capture.tail.erase(0, capture.tail.size() - tail_cap);
}

// Waits for a reader thread up to the limit, twice, as the reader may still be flushing
// a last large read; a reader still blocked after that (a grandchild holding the pipe
// open) is left to finish on its own.
bool join_reader(std::future<void>& reader) {
  for (int round = 0; round < 2; ++round) {
    if (reader.wait_for(kReaderJoinWait) == std::future_status::ready) return true;
  }
  return false;
}

}  // namespace

void drain_child_pipe(UniqueFd pipe, OutputCapture& capture, std::size_t head_cap, std::size_t tail_cap) {
  std::string buffer(kReadSize, '\0');
  for (;;) {
    const ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    keep_bytes(capture, std::string_view(buffer.data(), static_cast<std::size_t>(count)), head_cap, tail_cap);
  }
}

std::expected<BoundedProcessResult, std::string> run_bounded_process(const BoundedCommand& command,
                                                                     std::chrono::nanoseconds timeout,
                                                                     const std::atomic<bool>* cancel_flag,
                                                                     std::size_t head_cap, std::size_t tail_cap) {
  BoundedProcessResult result;
  if (cancel_flag && cancel_flag->load()) {
    result.cancelled = true;
    return result;
  }
  ChildSpec spec;
  spec.program = command.program;
  spec.args = command.args;
  spec.env = command.env;
  spec.working_dir = command.working_dir;
  spec.new_session = command.new_session;
  spec.stdin_mode = ChildStream::Null;
  const auto started = std::chrono::steady_clock::now();
  auto child = ChildProcess::spawn(spec);
  if (!child) return std::unexpected("failed to start process: " + child.error());

  // The captures live in shared state: a reader that outlives this call (a descendant
  // keeps the pipe open) must not write into a finished result.
  struct Captures {
    OutputCapture out;
    OutputCapture err;
  };
  auto captures = std::make_shared<Captures>();
  auto out_reader = std::async(std::launch::async, [captures, pipe = (*child)->take_stdout(), head_cap,
                                                    tail_cap]() mutable {
    drain_child_pipe(std::move(pipe), captures->out, head_cap, tail_cap);
  });
  auto err_reader = std::async(std::launch::async, [captures, pipe = (*child)->take_stderr(), head_cap,
                                                    tail_cap]() mutable {
    drain_child_pipe(std::move(pipe), captures->err, head_cap, tail_cap);
  });

  std::optional<ExitStatus> status;
  for (;;) {
    status = (*child)->try_wait();
    if (status) break;
    if (cancel_flag && cancel_flag->load()) {
      result.cancelled = true;
      break;
    }
    if (std::chrono::steady_clock::now() - started >= timeout) {
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (!status) status = (*child)->kill_tree();
  result.exit_code = status->code;

  const bool out_done = join_reader(out_reader);
  const bool err_done = join_reader(err_reader);
  // A reader still running keeps its own reference to the captures; detach it by moving
  // its future into a thread that waits for it, so this call does not block on it.
  for (auto* reader : {&out_reader, &err_reader}) {
    if (reader->valid() && reader->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      std::thread([pending = std::move(*reader)]() mutable { pending.wait(); }).detach();
    }
  }
  if (out_done) result.stdout_capture = std::move(captures->out);
  if (err_done) result.stderr_capture = std::move(captures->err);
  result.elapsed = std::chrono::steady_clock::now() - started;
  return result;
}

std::string captured_output_text(const OutputCapture& capture) {
  const std::string head = decode_utf8_lossy(capture.head);
  const std::string tail = decode_utf8_lossy(capture.tail);
  const std::uint64_t kept = capture.head.size() + capture.tail.size();
  if (capture.total > kept) {
    return head + "\n[... " + std::to_string(capture.total - kept) + " bytes omitted ...]\n" + tail;
  }
  return head + tail;
}

}  // namespace kiv
