#pragma once

// Runs tasks of an asynchronous runtime to their end on the calling thread and gives their
// answers. A task that throws rethrows here, so a test can never read a default value in
// place of an answer its body never gave. The loop runs one handler at a time until every
// task has finished, since other work (a files watcher, a server) may keep it busy for good;
// a loop left without work is started again while answers are still due (work handed to the
// blocking pool comes back later), for at most two minutes.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kiv::testing {

namespace detail {

template <class T>
asio::awaitable<void> keep_answer(asio::awaitable<T> task, std::optional<T>& answer) {
  answer = co_await std::move(task);
}

}  // namespace detail

template <class T>
std::vector<T> run_all_to_completion(asio::io_context& io, std::vector<asio::awaitable<T>> tasks) {
  using namespace std::chrono_literals;
  std::vector<std::optional<T>> answers(tasks.size());
  std::exception_ptr failure;
  std::size_t pending = tasks.size();
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    asio::co_spawn(io, detail::keep_answer(std::move(tasks[i]), answers[i]), [&](std::exception_ptr thrown) {
      if (thrown && !failure) failure = thrown;
      --pending;
    });
  }
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + 2min;
  while (pending > 0) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("a task did not finish within two minutes");
    if (io.run_one_for(50ms) == 0 && io.stopped()) io.restart();
  }
  if (failure) std::rethrow_exception(failure);
  std::vector<T> values;
  values.reserve(answers.size());
  for (auto& answer : answers) values.push_back(std::move(*answer));
  return values;
}

template <class T>
T run_to_completion(asio::io_context& io, asio::awaitable<T> task) {
  std::vector<asio::awaitable<T>> tasks;
  tasks.push_back(std::move(task));
  return std::move(run_all_to_completion(io, std::move(tasks)).front());
}

}  // namespace kiv::testing
