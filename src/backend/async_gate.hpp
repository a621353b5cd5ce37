#pragma once

// A lock for tasks of the asynchronous runtime: a task that finds it held waits without
// holding a thread, and waiters get it in the order they came.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>

namespace kiv {

class AsyncGate {
 public:
  // Releases the gate when it goes out of scope.
  class Hold {
   public:
    explicit Hold(AsyncGate& gate) : gate_(&gate) {}
    Hold(Hold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (gate_) gate_->release();
    }

   private:
    AsyncGate* gate_;
  };

  asio::awaitable<Hold> acquire() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (!held_) {
            held_ = true;
            lock.unlock();
            resume(std::move(handler));
            return;
          }
          waiters_.emplace_back([handler = std::move(handler)]() mutable { resume(std::move(handler)); });
        },
        asio::use_awaitable);
    co_return Hold(*this);
  }

 private:
  template <class Handler>
  static void resume(Handler handler) {
    const auto executor = asio::get_associated_executor(handler);
    asio::post(executor, std::move(handler));
  }

  void release() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    next();
  }

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace kiv
