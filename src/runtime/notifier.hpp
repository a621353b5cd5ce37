#pragma once

// Wake-ups for coroutines from any thread. A Notifier wakes everyone waiting at the
// moment of the notification and keeps nothing for later waiters; wait_until registers
// before it tests its condition, so a notification between the test and the sleep is
// never missed. A WakeSignal keeps one permit: a wake given while nobody waits ends the
// next wait at once, and several wakes before one wait count as one.
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kiv {

class Notifier {
 public:
  std::uint64_t subscribe(std::function<void()> wake);
  void unsubscribe(std::uint64_t id);
  void notify_all();

 private:
  std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> waiters_;
};

// Completes once `ready()` holds, testing it after every notification.
asio::awaitable<void> wait_until(Notifier& notifier, std::function<bool()> ready);

class WakeSignal {
 public:
  explicit WakeSignal(const asio::any_io_executor& executor) : permit_(executor, 1) {}
  void notify() { permit_.try_send(asio::error_code{}, true); }
  asio::awaitable<void> wait();

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> permit_;
};

}  // namespace kiv
