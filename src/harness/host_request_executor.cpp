/*
 * Passes a host request to the executor held in the application's state, or fails with a fixed
 * text when there is none or its function is empty.
 */
#include "harness/host_request_executor.hpp"

namespace kiv {

asio::awaitable<HostRequestOutcome> execute_host_request(AppHandle app, Json event, Json config) {
  const auto executor = app.state<HostRequestExecutor>();
  if (!executor || !executor->run) co_return std::unexpected(std::string(kHostExecutorNotImplemented));
  co_return co_await executor->run(std::move(app), std::move(event), std::move(config));
}

}  // namespace kiv
