#pragma once

// Calls one registered command body the way the dispatcher would: synchronous and
// blocking bodies on the calling thread, asynchronous ones as a task run on the handle's
// runtime until it answers; a body that throws rethrows here.
#include <stdexcept>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/command_registry.hpp"
#include "support/run_to_completion.hpp"

namespace kiv::testing {

inline CommandResult call_command_body(AppHandle& app, const CommandRegistry& registry, std::string_view name,
                                       const Json& args) {
  const CommandBody* body = registry.find(name);
  if (body == nullptr) throw std::runtime_error("undefined command");
  if (body->kind != BodyKind::async) return std::get<SyncBody>(body->body)(app, args);
  return run_to_completion(app.io_context(), std::get<AsyncBody>(body->body)(app, args));
}

}  // namespace kiv::testing
