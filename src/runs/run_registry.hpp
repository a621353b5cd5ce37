#pragma once

// Cancellation of an agent run by its run id, from anywhere. Every piece of work a run
// sets off registers under the run id while it runs and holds a shared cancel flag;
// cancel_run sets the flags of everything registered under the id. A cancelled id is
// remembered for 600 s so that work registering late still starts cancelled.
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kiv {

enum class RunKind : std::uint8_t { RuntimeCall = 0, Process = 1, BackendStream = 2, CoreTool = 3 };

// Set once, never reset. Waiters are woken exactly once, by whoever sets it first.
class RunCancelFlag {
 public:
  bool is_cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // The raw flag, for helpers below the harness that poll an atomic boolean.
  const std::atomic<bool>& atomic_flag() const { return cancelled_; }
  // Returns true when this call set it.
  bool cancel();
  // Runs `wake` once when the flag is set (at once, on this thread, when already set).
  // The returned id removes the callback with unsubscribe.
  std::uint64_t subscribe(std::function<void()> wake);
  void unsubscribe(std::uint64_t id);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> waiters_;
};

struct RunCancelSummary {
  std::uint64_t runtime_calls = 0;
  std::uint64_t processes = 0;
  std::uint64_t backend_streams = 0;
  std::uint64_t core_tools = 0;
  bool operator==(const RunCancelSummary&) const = default;
};

class RunRegistry;

// Held by the work while it runs; releasing it (destruction) releases the registration.
class RunRegistration {
 public:
  RunRegistration(RunRegistration&& other) noexcept;
  RunRegistration& operator=(RunRegistration&& other) noexcept;
  RunRegistration(const RunRegistration&) = delete;
  RunRegistration& operator=(const RunRegistration&) = delete;
  ~RunRegistration();

  const std::optional<std::string>& run_id() const { return run_id_; }
  const std::shared_ptr<RunCancelFlag>& flag() const { return flag_; }
  bool is_cancelled() const { return flag_->is_cancelled(); }
  std::uint64_t token() const { return token_; }

 private:
  friend class RunRegistry;
  RunRegistration(RunRegistry* registry, std::optional<std::string> run_id, std::shared_ptr<RunCancelFlag> flag,
                  std::uint64_t token);
  void release();

  RunRegistry* registry_;
  std::optional<std::string> run_id_;
  std::shared_ptr<RunCancelFlag> flag_;
  std::uint64_t token_;
};

class RunRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kCancelMemory{600};

  // A registry with an injectable monotonic clock (tests move time).
  explicit RunRegistry(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  RunRegistration register_run(const std::optional<std::string>& run_id, RunKind kind,
                               std::optional<std::string> label = std::nullopt);
  RunCancelSummary cancel_run(const std::optional<std::string>& run_id);

  // Test views.
  bool is_active(const std::string& trimmed_id) const;
  bool is_remembered(const std::string& trimmed_id) const;

 private:
  friend class RunRegistration;
  struct Entry {
    std::shared_ptr<RunCancelFlag> flag;
    RunKind kind;
    std::optional<std::string> label;
  };
  void release(const std::string& run_id, std::uint64_t token);
  void prune_cancelled_runs_locked(Clock::time_point now);

  std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::map<std::string, std::map<std::uint64_t, Entry>> active_;
  std::map<std::string, Clock::time_point> cancelled_;
  std::uint64_t last_token_ = 0;
};

// The one registry of the process: created on first use, never destroyed.
RunRegistry& global_run_registry();

// Completes once the flag is set (at once when it already is). Race it against the work
// with asio's awaitable operators; being cancelled by the race leaves nothing behind.
asio::awaitable<void> wait_for_run_cancel(std::shared_ptr<RunCancelFlag> flag);

}  // namespace kiv
