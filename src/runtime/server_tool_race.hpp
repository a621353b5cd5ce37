#pragma once

// The race of a server-side media job against its run's cancellation and its budget.
// When more than one is ready together the order is fixed: the cancellation wins over
// the deadline, and both win over the job's own result.
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "runs/run_registry.hpp"

namespace kiv {

struct ServerToolCancelled {};
struct ServerToolDeadline {};

template <class T>
using ServerToolOutcome = std::variant<ServerToolCancelled, ServerToolDeadline, T>;

template <class T>
asio::awaitable<ServerToolOutcome<T>> select_server_tool_or_cancel(std::shared_ptr<RunCancelFlag> cancel,
                                                                   std::chrono::nanoseconds budget,
                                                                   asio::awaitable<T> job) {
  using namespace asio::experimental::awaitable_operators;
  if (cancel->is_cancelled()) co_return ServerToolCancelled{};
  const auto deadline = std::chrono::steady_clock::now() + budget;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline);
  auto cancelled = wait_for_run_cancel(cancel);
  auto slept = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  // Wrapped so a job whose result is itself a variant keeps it whole in the race.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(inner); };
  auto finished = wrapped(std::move(job));
  auto race = std::move(cancelled) || std::move(slept) || std::move(finished);
  auto raced = co_await std::move(race);
  // Whatever else became ready by the time the winner was seen ranks above it.
  if (cancel->is_cancelled()) co_return ServerToolCancelled{};
  if (raced.index() == 1 || std::chrono::steady_clock::now() >= deadline) co_return ServerToolDeadline{};
  co_return ServerToolOutcome<T>(std::in_place_index<2>, std::move(*std::get<2>(std::move(raced))));
}

}  // namespace kiv
