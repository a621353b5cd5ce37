#pragma once

// A blocking network job run on a thread of its own while the calling task waits for it
// without holding a runtime thread. When the give-up condition holds first, the job is
// interrupted and the task still waits for it to end, so no job outlives its task.
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "backend/http_exchange.hpp"

namespace kiv {

// How often the waiting task looks at the job and the give-up condition.
inline constexpr std::chrono::milliseconds kJobLookInterval{10};

// Completes after the duration.
inline asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// The job's result, or none when `give_up` held before the job ended (the job was then
// interrupted and has ended). `give_up` is asked on the task's thread between looks.
template <class Result>
asio::awaitable<std::optional<Result>> run_interruptible_job(std::function<Result(HttpInterrupt&)> job,
                                                             std::function<bool()> give_up) {
  struct Shared {
    HttpInterrupt interrupt;
    std::mutex mutex;
    std::optional<Result> result;
  };
  auto shared = std::make_shared<Shared>();
  // Joined on every way out; an abandoned task interrupts the job first.
  struct Worker {
    std::shared_ptr<Shared> shared;
    std::thread thread;
    ~Worker() {
      shared->interrupt.trigger();
      thread.join();
    }
  } worker{shared, std::thread([shared, job = std::move(job)] {
             auto result = job(shared->interrupt);
             std::lock_guard lock(shared->mutex);
             shared->result.emplace(std::move(result));
           })};
  const auto take_result = [&shared]() {
    std::lock_guard lock(shared->mutex);
    return std::exchange(shared->result, std::nullopt);
  };
  bool given_up = false;
  while (true) {
    if (auto result = take_result()) {
      if (given_up) co_return std::nullopt;
      co_return result;
    }
    if (!given_up && give_up()) {
      given_up = true;
      shared->interrupt.trigger();
    }
    co_await sleep_for(kJobLookInterval);
  }
}

}  // namespace kiv
