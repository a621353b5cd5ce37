#pragma once

// A blocking network job run on a thread of its own while the calling task waits for it
// without holding a runtime thread. When a give-up condition completes first, the job is
// interrupted and the task still waits for it to end, so no job outlives its task.
#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "backend/http_exchange.hpp"

namespace kiv {

// Completes after the duration.
inline asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// The job's result, or none when `give_up` completed first (the job was then interrupted
// and has ended).
template <class Result>
asio::awaitable<std::optional<Result>> run_interruptible_job(std::function<Result(HttpInterrupt&)> job,
                                                             asio::awaitable<void> give_up) {
  using namespace asio::experimental::awaitable_operators;
  using Done = asio::experimental::concurrent_channel<void(asio::error_code, Result)>;
  struct Shared {
    explicit Shared(asio::any_io_executor executor) : done(std::move(executor), 1) {}
    HttpInterrupt interrupt;
    Done done;
  };
  auto shared = std::make_shared<Shared>(co_await asio::this_coro::executor);
  // Joined on every way out; an abandoned task interrupts the job first.
  struct Worker {
    std::shared_ptr<Shared> shared;
    std::thread thread;
    ~Worker() {
      shared->interrupt.trigger();
      thread.join();
    }
  } worker{shared, std::thread([shared, job = std::move(job)] {
             shared->done.try_send(asio::error_code{}, job(shared->interrupt));
           })};

  auto received = shared->done.async_receive(asio::use_awaitable);
  auto race = std::move(received) || std::move(give_up);
  auto first = co_await std::move(race);
  if (first.index() == 0) co_return std::optional<Result>(std::move(std::get<0>(first)));
  shared->interrupt.trigger();
  // The interrupted job ends promptly; its result no longer matters.
  auto ended = shared->done.async_receive(asio::use_awaitable);
  co_await std::move(ended);
  co_return std::nullopt;
}

}  // namespace kiv
