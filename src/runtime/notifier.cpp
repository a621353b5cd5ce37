#include "runtime/notifier.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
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
    for (auto& [id, wake] : waiters_) wakes.push_back(wake);
  }
  for (auto& wake : wakes) wake();
}

asio::awaitable<void> wait_until(Notifier& notifier, std::function<bool()> ready) {
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto channel = std::make_shared<Channel>(executor, 1);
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

asio::awaitable<void> WakeSignal::wait() { co_await permit_.async_receive(asio::experimental::as_tuple(asio::use_awaitable)); }

}  // namespace kiv
