#pragma once

// The client of one Kiv Runtime process: the child, its three watchers (the stdout and
// stderr readers and the exit watcher, each a thread of its own because each blocks on
// the child), the requests waiting for their answers, and the one close that ends it
// all. Ending the process always ends its whole process group, so nothing the runtime
// started outlives it.
#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "platform/process/child_process.hpp"
#include "runtime/launch_spec.hpp"
#include "runtime/notifier.hpp"

namespace kiv {

inline constexpr std::string_view kRuntimeNotRunning = "Kiv Runtime is not running.";
// After a stop signal the process gets this long to exit before its group is killed.
inline constexpr std::chrono::milliseconds kRuntimeStopExitGrace{1500};
inline constexpr std::chrono::milliseconds kRuntimeStopPollStep{20};
inline constexpr std::size_t kRuntimeStderrTailLines = 40;
inline constexpr std::size_t kRuntimeStderrLineChars = 2000;

// An error reply of the runtime (rpc), or a plain message text.
struct McpRpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<Json> data;
  bool operator==(const McpRpcError&) const = default;
};

struct McpError {
  std::variant<std::string, McpRpcError> value;
  static McpError text(std::string message) { return McpError{std::move(message)}; }
  const McpRpcError* rpc() const { return std::get_if<McpRpcError>(&value); }
};

// "Kiv Runtime returned JSON-RPC error {code}: {message}" for an error reply, else the text.
std::string runtime_client_error_text(const McpError& error);

// The reply's result, or an error.
using McpAnswer = std::variant<Json, McpError>;

using AnswerChannel = asio::experimental::concurrent_channel<void(asio::error_code, McpAnswer)>;

// The sending end of one request's answer. Releasing it unsent closes the channel, which
// the receiver sees as "dropped without an answer".
class AnswerSender {
 public:
  explicit AnswerSender(std::shared_ptr<AnswerChannel> channel) : channel_(std::move(channel)) {}
  AnswerSender(AnswerSender&& other) noexcept : channel_(std::move(other.channel_)) {}
  AnswerSender& operator=(AnswerSender&& other) noexcept;
  ~AnswerSender() { release(); }
  void send(McpAnswer answer);

 private:
  void release();
  std::shared_ptr<AnswerChannel> channel_;
};

class AnswerReceiver {
 public:
  explicit AnswerReceiver(std::shared_ptr<AnswerChannel> channel) : channel_(std::move(channel)) {}
  // The answer, or none when the sender was released without one.
  asio::awaitable<std::optional<McpAnswer>> receive();
  // Does not wait: outer none when nothing has arrived yet.
  std::optional<std::optional<McpAnswer>> try_receive();
  void close() { channel_->close(); }

 private:
  std::shared_ptr<AnswerChannel> channel_;
};

std::pair<AnswerSender, AnswerReceiver> new_answer_channel(const asio::any_io_executor& executor);

// What the client's watchers share; it outlives the client while they still run.
struct McpClientShared {
  std::atomic<bool> closed{false};
  std::mutex last_error_mutex;
  std::optional<std::string> last_error;
  Notifier closed_signal;
  std::mutex pending_mutex;
  std::map<std::uint64_t, AnswerSender> pending;
  std::mutex stderr_mutex;
  std::deque<std::string> stderr_tail;
};

// The child and the one-shot stop of the exit watcher.
struct RuntimeExitWatch {
  std::shared_ptr<ChildProcess> child;
  std::mutex mutex;
  std::condition_variable changed;
  bool exited = false;
  bool stop_fired = false;
};

struct McpClient {
  McpClient(const asio::any_io_executor& executor, UniqueFd stdin_fd);
  ~McpClient();
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  asio::any_io_executor executor;
  std::optional<std::uint32_t> pid;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<McpClientShared> shared;
  // The child's input; closed for good once released. Each write borrows it for the time
  // of the write, so the client holds no object of the asynchronous runtime.
  AsyncLock stdin_lock;
  UniqueFd stdin_writer;
  std::atomic<std::uint64_t> next_id{1};
  std::shared_ptr<RuntimeExitWatch> exit_watch;
  std::mutex server_info_mutex;
  Json server_info;
  std::mutex protocol_version_mutex;
  std::optional<std::string> protocol_version;
  // The tool list of this process, filled by the first listing that succeeds.
  AsyncLock tools_cache_lock;
  std::shared_ptr<const std::vector<Json>> tools_cache;
};

// Starts the child with its stdin, stdout and stderr piped, and its three watchers. The
// error is "failed to start Kiv Runtime ({label}): {error}".
std::expected<std::shared_ptr<McpClient>, std::string> spawn_runtime_client(const RuntimeLaunchSpec& spec,
                                                                            const asio::any_io_executor& executor);

// The first close wins: its reason stays, every pending request receives it.
void close_runtime_client(McpClientShared& shared, const std::string& reason);
// Fires the exit watcher's stop once: the process gets kRuntimeStopExitGrace to exit,
// then its group is killed.
void signal_runtime_stop(McpClient& client);
// Closes the input (under the stdin lock) and signals the stop.
asio::awaitable<void> close_runtime_stdin(McpClient& client);
// Blocking: closes the input when no write holds it, waits up to `wait` in 20 ms steps
// for the close, signals the stop and kills the process group when the child still runs.
void stop_runtime_process(McpClient& client, std::chrono::milliseconds wait);

std::optional<std::string> runtime_client_last_error(const McpClient& client);
std::vector<std::string> runtime_stderr_tail(const McpClient& client);
std::optional<std::string> runtime_server_version(McpClient& client);
void remove_pending_runtime_request(McpClient& client, std::uint64_t id);

// "Kiv Runtime exited (exit code: N)." or "Kiv Runtime exited (signal: N).".
std::string runtime_exit_text(const ExitStatus& status);

}  // namespace kiv
