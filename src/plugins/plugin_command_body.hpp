#pragma once

// How every plugin command runs its body: on the blocking worker pool, holding
// plugin_manager_lock from start to end.
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <filesystem>
#include <functional>

#include "app/command_registry.hpp"

namespace kiv {

using PluginBody = std::function<CommandResult(const std::filesystem::path& root)>;

// A poisoned lock answers "Plugin manager lock poisoned"; a body that ends abnormally
// answers the pool's own description of the failure, with no prefix, and poisons the lock.
asio::awaitable<CommandResult> run_plugin_body(asio::thread_pool& pool, std::filesystem::path root, PluginBody body);

}  // namespace kiv
