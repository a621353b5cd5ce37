#pragma once

// Wake-ups for coroutines from any thread. A Notifier wakes everyone waiting at the
// moment of the notification and keeps nothing for later waiters; wait_until registers
// before it tests its condition, so a notification between the test and the sleep is
// never missed. A WakeSignal keeps one permit: a wake given while nobody waits ends the
// next wait at once, and several wakes before one wait count as one.
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <deque>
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

// The channels of these waits live only while a coroutine waits, so nothing of them
// outlives the asynchronous runtime when a long-lived object does.
using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

class WakeSignal {
 public:
  void notify();
  asio::awaitable<void> wait();

 private:
  std::mutex mutex_;
  bool permit_ = false;
  std::shared_ptr<WakeChannel> waiter_;
};

// A first-come, first-served lock held across waits.
class AsyncLock {
 public:
  asio::awaitable<void> lock();
  bool try_lock();
  void unlock();

 private:
  // A waiter that stopped waiting before it got the lock; when it had already been handed
  // the lock, the lock passes on.
  void abandon(const std::shared_ptr<WakeChannel>& waiter);

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<WakeChannel>> waiters_;
};

}  // namespace kiv
