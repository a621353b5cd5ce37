#pragma once

// Hands a body to the blocking worker pool from a task of the asynchronous runtime and
// waits for it without holding the calling thread. Header-only, like the handle.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace kiv {

inline constexpr std::string_view kBackgroundTaskFailed = "background task failed: ";

// The text of a worker that ended abnormally instead of returning.
inline std::string background_task_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return std::string(kBackgroundTaskFailed) + error.what();
  } catch (...) {
    return std::string(kBackgroundTaskFailed) + "task panicked";
  }
}

// Runs body() on the pool and gives its result, or "background task failed: " and the
// cause when the body throws. The caller resumes on its own executor.
template <class Body, class Result = std::invoke_result_t<Body&>>
asio::awaitable<std::expected<Result, std::string>> run_on_blocking_pool(asio::thread_pool& pool, Body body) {
  std::optional<Result> result;
  std::exception_ptr failure;
  try {
    co_await asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          result.emplace(body());
          co_return;
        },
        asio::use_awaitable);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return std::unexpected(background_task_failure(failure));
  co_return std::move(*result);
}

// A pool result whose body itself answers a result: either failure, else the value.
template <class T>
std::expected<T, std::string> flatten_pool_result(std::expected<std::expected<T, std::string>, std::string> nested) {
  if (!nested) return std::unexpected(std::move(nested.error()));
  return std::move(*nested);
}

}  // namespace kiv
