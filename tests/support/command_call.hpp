#pragma once

// Calls one registered command body the way the dispatcher would: synchronous and
// blocking bodies on the calling thread, asynchronous ones as a task run on the handle's
// runtime until it answers (at most 10 s).
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/command_registry.hpp"

namespace kiv::testing {

inline CommandResult call_command_body(AppHandle& app, const CommandRegistry& registry, std::string_view name,
                                       const Json& args) {
  using namespace std::chrono_literals;
  const CommandBody* body = registry.find(name);
  if (body == nullptr) throw std::runtime_error("undefined command");
  if (body->kind != BodyKind::async) return std::get<SyncBody>(body->body)(app, args);
  std::optional<CommandResult> result;
  asio::co_spawn(
      app.io_context(),
      [&]() -> asio::awaitable<void> { result = co_await std::get<AsyncBody>(body->body)(app, args); },
      asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!result && std::chrono::steady_clock::now() < deadline) {
    if (app.io_context().run_one_for(50ms) == 0 && app.io_context().stopped()) app.io_context().restart();
  }
  if (!result) throw std::runtime_error("command did not answer");
  return *result;
}

}  // namespace kiv::testing
