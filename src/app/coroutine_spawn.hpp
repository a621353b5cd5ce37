#pragma once

// Starts a coroutine of the program. The asynchronous runtime is one io_context run by
// several threads, and Asio's races (`||`) are not safe there: the branch that finishes
// first cancels the others while one of them may be finishing on a second thread and
// clearing its cancellation slot. On a strand of its own, a coroutine's branches take
// turns; it never ran its own steps in parallel anyway. Header-only, like the handle.
#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "app/blocking_pool.hpp"

namespace kiv {

template <class Task, class Token>
auto spawn_coroutine(const asio::any_io_executor& executor, Task&& task, Token&& token) {
  return asio::co_spawn(asio::make_strand(executor), std::forward<Task>(task), std::forward<Token>(token));
}

// The completion of a coroutine whose answer nobody waits for. An exception it lets escape is
// a bug: it is written to the standard error stream with what was running, never dropped unseen.
inline auto log_escaped_exception(std::string what) {
  return [what = std::move(what)](const std::exception_ptr& failure, auto&&...) {
    if (failure) std::cerr << "Kiv: " << what << ": " << background_task_failure(failure) << std::endl;
  };
}

}  // namespace kiv
