#pragma once

// The runtime status watch: one latest value behind a reader-writer lock, a change
// counter and a wake-up of every waiting reader on each change. Only the supervisor
// writes it, through the six updates below; readers copy it or wait for a change.
#include <asio/awaitable.hpp>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "runtime/notifier.hpp"

namespace kiv {

struct McpClient;

enum class RuntimePhase : std::uint8_t { Idle = 0, Starting = 1, Running = 2, Backoff = 3, Stopped = 4 };

inline constexpr std::array<std::string_view, 5> kRuntimePhaseNames{"idle", "starting", "running", "backoff",
                                                                    "stopped"};
inline std::string_view runtime_phase_name(RuntimePhase phase) {
  return kRuntimePhaseNames[static_cast<std::size_t>(phase)];
}

struct RuntimeStatus {
  RuntimePhase phase = RuntimePhase::Idle;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> server_version;
  std::optional<std::string> protocol_version;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> retry_delay_ms;
  std::uint64_t failures = 0;
  std::uint64_t start_failures = 0;
  std::uint64_t starts = 0;
  bool operator==(const RuntimeStatus&) const = default;
};

struct RuntimeStatusCell {
  mutable std::shared_mutex mutex;
  RuntimeStatus value;
  std::uint64_t version = 0;
  bool closed = false;
  Notifier changed;
};

class RuntimeStatusReceiver;

// The writing end; dropping it closes the watch.
class RuntimeStatusSender {
 public:
  explicit RuntimeStatusSender(std::shared_ptr<RuntimeStatusCell> cell) : cell_(std::move(cell)) {}
  RuntimeStatusSender(RuntimeStatusSender&&) = default;
  ~RuntimeStatusSender();

  RuntimeStatus copy() const;
  RuntimeStatusReceiver subscribe() const;
  // Changes the value under the write lock, advances the counter, then wakes readers.
  template <class Change>
  void update(Change change) {
    {
      std::unique_lock lock(cell_->mutex);
      change(cell_->value);
      ++cell_->version;
    }
    cell_->changed.notify_all();
  }

 private:
  std::shared_ptr<RuntimeStatusCell> cell_;
};

class RuntimeStatusReceiver {
 public:
  explicit RuntimeStatusReceiver(std::shared_ptr<RuntimeStatusCell> cell);
  // Copies the value and marks the current counter as seen.
  RuntimeStatus copy_and_mark_seen();
  // True after a change since the last mark, false when the watch closed.
  asio::awaitable<bool> changed();

 private:
  std::shared_ptr<RuntimeStatusCell> cell_;
  std::uint64_t seen_;
};

struct RuntimeStatusChannel {
  RuntimeStatusSender sender;
  RuntimeStatusReceiver receiver;
};
RuntimeStatusChannel new_runtime_status_channel(RuntimeStatus initial);

void set_runtime_status_starting(RuntimeStatusSender& sender);
void set_runtime_status_failed(RuntimeStatusSender& sender, const std::string& error);
void set_runtime_status_running(RuntimeStatusSender& sender, std::optional<std::string> protocol_version,
                                McpClient& client);
void set_runtime_status_exited(RuntimeStatusSender& sender, const std::string& error);
void set_runtime_status_backoff(RuntimeStatusSender& sender, std::chrono::nanoseconds delay);
void set_runtime_status_stopped(RuntimeStatusSender& sender);

}  // namespace kiv
