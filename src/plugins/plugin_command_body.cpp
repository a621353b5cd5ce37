/*
 * Hands one plugin body to the pool and waits for its reply, keeping an error the body returns
 * apart from a task that failed.
 */
#include "plugins/plugin_command_body.hpp"

#include "app/blocking_pool.hpp"
#include "plugins/plugin_registry.hpp"

namespace kiv {

asio::awaitable<CommandResult> run_plugin_body(asio::thread_pool& pool, std::filesystem::path root, PluginBody body) {
  auto outcome = co_await run_on_blocking_pool(pool, [&]() -> CommandResult {
    auto guard = plugin_manager_lock().lock();
    // This is an ordinary reply of the task, so it skips the prefix handling below.
    if (!guard) return command_error(std::string(kPluginLockPoisoned));
    return body(root);
  });
  if (outcome) co_return std::move(*outcome);
  std::string failure = std::move(outcome.error());
  if (failure.starts_with(kBackgroundTaskFailed)) failure.erase(0, kBackgroundTaskFailed.size());
  co_return command_error(std::move(failure));
}

}  // namespace kiv
