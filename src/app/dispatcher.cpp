/*
 * Checks the registered bodies against the command table once, at construction, then routes each
 * call by the kind of its body. A call looks its name up twice: the table decides whether it is a
 * command at all, the registry supplies the body. Bodies that outlive the call run inside
 * coroutines that own their handle, body, arguments and reply. An exception from a body that
 * answers is turned into a command error, so the caller still hears back.
 */
#include "app/dispatcher.hpp"

#include <asio/detached.hpp>
#include <stdexcept>

#include "app/blocking_pool.hpp"
#include "app/command_table.hpp"
#include "app/coroutine_spawn.hpp"

namespace kiv {
namespace {

// The table's kind and the body's kind need not be equal: an unanswered body counts as sync
// because it too runs on the calling thread.
bool kind_fits(CommandKind table, BodyKind body) {
  switch (table) {
    case CommandKind::sync:
      return body == BodyKind::sync || body == BodyKind::unanswered;
    case CommandKind::blocking:
      // A few pool commands hand their body to the pool through their own code.
      return body == BodyKind::blocking || body == BodyKind::async;
    case CommandKind::async:
      return body == BodyKind::async;
  }
  return false;
}

// The outer error means the body threw; the inner result is the body's own answer, error or value,
// and passes through unchanged.
CommandResult flatten(std::expected<CommandResult, std::string> outcome) {
  if (!outcome) return command_error(std::move(outcome.error()));
  return std::move(*outcome);
}

// Parameters are taken by value so that they live in the coroutine's frame; the lambda's
// references stay valid while the pool works.
asio::awaitable<void> run_blocking(AppHandle app, SyncBody body, Json args, CommandReply reply) {
  auto outcome = co_await run_on_blocking_pool(app.blocking_pool(), [&] { return body(app, args); });
  reply(flatten(std::move(outcome)));
}

asio::awaitable<void> run_async(AppHandle app, AsyncBody body, AfterAnswer after_answer, Json args,
                                CommandReply reply) {
  std::optional<CommandResult> result;
  try {
    result = co_await body(app, std::move(args));
  } catch (...) {
    // A body that throws has a bug; the call still gets its one answer.
    result = command_error(background_task_failure(std::current_exception()));
  }
  // Read before the result is moved into the reply, since the hook needs it afterwards.
  const bool answered_ok = result->has_value();
  reply(std::move(*result));
  if (after_answer) after_answer(app, answered_ok);
}

CommandResult run_sync(const SyncBody& body, AppHandle& app, const Json& args) {
  try {
    return body(app, args);
  } catch (...) {
    return command_error(background_task_failure(std::current_exception()));
  }
}

}  // namespace

Dispatcher::Dispatcher(AppHandle app, CommandRegistry registry) : app_(std::move(app)), registry_(std::move(registry)) {
  // A table command without a body passes this check; dispatch answers it as not implemented.
  for (const auto& [name, body] : registry_.bodies()) {
    const CommandSpec* spec = find_command(name);
    if (!spec) throw std::logic_error("body for a name outside the command table: " + name);
    if (!kind_fits(spec->kind, body.kind)) throw std::logic_error("body of the wrong kind for command " + name);
  }
}

bool Dispatcher::is_built(std::string_view name) const { return registry_.find(name) != nullptr; }

bool Dispatcher::dispatch(std::string_view name, Json args, CommandReply reply) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  const CommandBody* body = registry_.find(name);
  if (!body) {
    reply(command_error(std::string(kNotImplemented) + std::string(name)));
    return true;
  }
  switch (body->kind) {
    case BodyKind::sync:
      reply(run_sync(std::get<SyncBody>(body->body), app_, args));
      break;
    case BodyKind::unanswered:
      std::get<UnansweredBody>(body->body)(app_);
      break;
    case BodyKind::blocking:
      // Blocking and sync bodies have the same function type, so the variant holds both as
      // SyncBody and only the kind tells them apart.
      spawn_coroutine(app_.executor(), run_blocking(app_, std::get<SyncBody>(body->body), std::move(args), std::move(reply)),
                     asio::detached);
      break;
    case BodyKind::async:
      spawn_coroutine(app_.executor(),
                     run_async(app_, std::get<AsyncBody>(body->body), body->after_answer, std::move(args), std::move(reply)),
                     asio::detached);
      break;
  }
  return true;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace kiv
