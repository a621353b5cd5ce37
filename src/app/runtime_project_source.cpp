#include "app/runtime_project_source.hpp"

#include <asio/use_future.hpp>

#include "app/coroutine_spawn.hpp"
#include "runtime/ae_project_info.hpp"

namespace kiv {

namespace {

// Runs a read on the runtime's executor and waits for it on this thread.
template <class T>
T run_and_wait(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(inner); };
  return std::move(*spawn_coroutine(executor, wrapped(std::move(task)), asio::use_future).get());
}

}  // namespace

std::expected<Json, std::string> RuntimeAeProjectSource::read_project_info() {
  return run_and_wait(sidecar_->executor, read_ae_project_info(sidecar_));
}

std::optional<Json> RuntimeAeProjectSource::project_value_for_tracking() {
  return run_and_wait(sidecar_->executor, kiv::project_value_for_tracking(sidecar_));
}

}  // namespace kiv
