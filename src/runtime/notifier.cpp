/*
 * Wakes suspended coroutines through channels with one slot: a broadcast to all subscribers, a
 * single wake that is remembered, and a lock that serves its waiters in order of arrival. A mutex
 * guards each object's state, and the wakes go out after it is released. Code using wait_until
 * must change the state that ready reads before it calls notify_all, or the waiter may check too
 * early and sleep on.
 */
#include "runtime/notifier.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <vector>

namespace kiv {

std::uint64_t Notifier::subscribe(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  const auto id = ++next_id_;
  waiters_.emplace(id, std::move(wake));
  return id;
}

void Notifier::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  waiters_.erase(id);
}

void Notifier::notify_all() {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex_);
    // Copied so that a wake can subscribe or unsubscribe without deadlock. A wake may thus still
    // run after its unsubscribe, so it must own what it touches.
    for (auto& [id, wake] : waiters_) wakes.push_back(wake);
  }
  for (auto& wake : wakes) wake();
}

asio::awaitable<void> wait_until(Notifier& notifier, std::function<bool()> ready) {
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto channel = std::make_shared<Channel>(executor, 1);
    // Subscribing before the check closes the gap between them: a notification arriving after
    // ready returned false waits in the channel's slot.
    const auto id = notifier.subscribe([channel] { channel->try_send(asio::error_code{}, true); });
    struct Unsubscribe {
      Notifier& notifier;
      std::uint64_t id;
      ~Unsubscribe() { notifier.unsubscribe(id); }
    } unsubscribe{notifier, id};
    if (ready()) co_return;
    co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

void WakeSignal::notify() {
  std::shared_ptr<WakeChannel> waiter;
  {
    std::lock_guard lock(mutex_);
    if (!waiter_) {
      // Remembered for the next wait; several notifications without a waiter merge into one.
      permit_ = true;
      return;
    }
    waiter = std::move(waiter_);
  }
  waiter->try_send(asio::error_code{}, true);
}

asio::awaitable<void> WakeSignal::wait() {
  std::shared_ptr<WakeChannel> waiter;
  {
    std::lock_guard lock(mutex_);
    if (permit_) {
      permit_ = false;
      co_return;
    }
    waiter = std::make_shared<WakeChannel>(co_await asio::this_coro::executor, 1);
    waiter_ = waiter;
  }
  struct Leave {
    WakeSignal& signal;
    const std::shared_ptr<WakeChannel>& waiter;
    ~Leave() {
      std::lock_guard lock(signal.mutex_);
      // notify may have taken this waiter already, and a later wait may have stored its own, which
      // must stay.
      if (signal.waiter_ == waiter) signal.waiter_.reset();
    }
  } leave{*this, waiter};
  co_await waiter->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> AsyncLock::lock() {
  std::shared_ptr<WakeChannel> waiter;
  {
    std::lock_guard guard(mutex_);
    if (!held_) {
      held_ = true;
      co_return;
    }
    waiter = std::make_shared<WakeChannel>(co_await asio::this_coro::executor, 1);
    waiters_.push_back(waiter);
  }
  struct Waiting {
    AsyncLock& lock;
    const std::shared_ptr<WakeChannel>& waiter;
    bool granted = false;
    ~Waiting() {
      if (!granted) lock.abandon(waiter);
    }
  } waiting{*this, waiter};
  co_await waiter->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  waiting.granted = true;
}

bool AsyncLock::try_lock() {
  std::lock_guard guard(mutex_);
  if (held_) return false;
  held_ = true;
  return true;
}

void AsyncLock::unlock() {
  std::shared_ptr<WakeChannel> next;
  {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // held_ stays true: ownership passes straight to this waiter, so try_lock cannot slip in
  // between.
  next->try_send(asio::error_code{}, true);
}

void AsyncLock::abandon(const std::shared_ptr<WakeChannel>& waiter) {
  {
    std::lock_guard guard(mutex_);
    const auto found = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (found != waiters_.end()) {
      waiters_.erase(found);
      return;
    }
  }
  // No longer queued means unlock had already handed over the lock, so it must be passed on or it
  // would stay held forever.
  unlock();
}

}  // namespace kiv
