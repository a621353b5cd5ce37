#pragma once

// An application core behind a recording window shell, and a way to call its commands
// and wait for the answer.
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/application.hpp"
#include "app/dispatcher.hpp"

namespace kiv::testing {

class RecordingShell : public ShellPort {
 public:
  void emit_to_all_pages(const std::string& name, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
  }
  void show_main_window() override {
    std::lock_guard lock(mutex_);
    ++main_shown_;
  }
  std::expected<void, std::string> show_quick_window() override {
    std::lock_guard lock(mutex_);
    ++quick_shown_;
    quick_changed_.notify_all();
    if (quick_failure_) return std::unexpected(*quick_failure_);
    return {};
  }
  void request_restart() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int main_shown() { std::lock_guard lock(mutex_); return main_shown_; }
  int quick_shown() { std::lock_guard lock(mutex_); return quick_shown_; }
  // Waits until the Quick window has been shown `count` times, up to the bound.
  bool wait_quick_shown(int count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return quick_changed_.wait_for(lock, bound, [&] { return quick_shown_ >= count; });
  }
  int restarts() { std::lock_guard lock(mutex_); return restarts_; }
  void fail_quick_window(std::string text) { std::lock_guard lock(mutex_); quick_failure_ = std::move(text); }

 private:
  std::mutex mutex_;
  std::condition_variable quick_changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  int main_shown_ = 0;
  int quick_shown_ = 0;
  int restarts_ = 0;
  std::optional<std::string> quick_failure_;
};

// The answer of one call: whether the dispatcher took it, and its reply if one came.
struct CallOutcome {
  bool taken = false;
  std::optional<CommandResult> reply;
};

inline CallOutcome call(Dispatcher& dispatcher, std::string_view name, Json args,
                        std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  CallOutcome outcome;
  outcome.taken = dispatcher.dispatch(name, std::move(args), [promise](CommandResult r) { promise->set_value(std::move(r)); });
  if (future.wait_for(wait) == std::future_status::ready) outcome.reply = future.get();
  return outcome;
}

}  // namespace kiv::testing
