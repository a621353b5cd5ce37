#pragma once

// How a feature folder gives the page's commands their bodies. Each feature folder has one
// commands.cpp with a function
//
//   void register_<feature>_commands(CommandRegistry& registry);
//
// that defines the bodies of its commands under their names. The command table of the
// application (src/app) fixes each command's kind and permission set; a body must be
// defined with the kind the table gives it, and a command left undefined answers
// "not implemented: " + its name. Header-only, so feature folders need not link `app`.
//
//   registry.define_sync("set_ui_locale", [](AppHandle& app, const Json& args) -> CommandResult {
//     auto locale = records::decode_argument<std::string>(args, "set_ui_locale", "locale");
//     if (!locale) return command_error(locale.error());
//     ...
//   });
#include <asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/app_handle.hpp"
#include "base/json.hpp"

namespace kiv {

// The answer of a command: its result as JSON (null for nothing), or its error value, with
// which the page's call is rejected. A text error is a JSON string; a backend command puts
// the JSON text of its error envelope in that string; a tool command rejects with its
// tool-result object.
using CommandResult = std::expected<Json, Json>;

inline CommandResult command_error(std::string text) { return std::unexpected(Json(std::move(text))); }

// A body result with a text error as a command answer.
inline CommandResult to_command_result(std::expected<void, std::string> result) {
  if (!result) return command_error(std::move(result.error()));
  return Json(nullptr);
}
template <class T>
CommandResult to_command_result(std::expected<T, std::string> result) {
  if (!result) return command_error(std::move(result.error()));
  return Json(std::move(*result));
}

// Runs on the event-loop thread and answers before the dispatcher returns (kind S).
using SyncBody = std::function<CommandResult(AppHandle& app, const Json& args)>;
// Runs whole on the blocking worker pool (kind B); a body that throws answers
// "background task failed: " and the cause.
using BlockingBody = std::function<CommandResult(AppHandle& app, const Json& args)>;
// Runs as a task of the asynchronous runtime; it may hand single steps to the pool with
// run_on_blocking_pool (app/blocking_pool.hpp).
using AsyncBody = std::function<asio::awaitable<CommandResult>(AppHandle app, Json args)>;
// A synchronous command that never answers its call (the restart after an update).
using UnansweredBody = std::function<void(AppHandle& app)>;
// Runs once an asynchronous body's answer has been handed to the shell, with whether it
// was a result (the restart after an installed update).
using AfterAnswer = std::function<void(AppHandle& app, bool answered_ok)>;

enum class BodyKind { sync, blocking, async, unanswered };

struct CommandBody {
  BodyKind kind;
  std::variant<SyncBody, AsyncBody, UnansweredBody> body;
  AfterAnswer after_answer{};
};

class CommandRegistry {
 public:
  void define_sync(std::string_view name, SyncBody body) { add(name, {BodyKind::sync, std::move(body)}); }
  void define_blocking(std::string_view name, BlockingBody body) {
    add(name, {BodyKind::blocking, std::move(body)});
  }
  void define_async(std::string_view name, AsyncBody body, AfterAnswer after_answer = {}) {
    add(name, {BodyKind::async, std::move(body), std::move(after_answer)});
  }
  void define_unanswered(std::string_view name, UnansweredBody body) {
    add(name, {BodyKind::unanswered, std::move(body)});
  }

  const CommandBody* find(std::string_view name) const {
    const auto found = bodies_.find(name);
    return found == bodies_.end() ? nullptr : &found->second;
  }
  const std::map<std::string, CommandBody, std::less<>>& bodies() const { return bodies_; }

 private:
  // A second definition of one name is a programming error.
  void add(std::string_view name, CommandBody body) {
    if (!bodies_.try_emplace(std::string(name), std::move(body)).second) {
      throw std::logic_error("command defined twice: " + std::string(name));
    }
  }
  std::map<std::string, CommandBody, std::less<>> bodies_;
};

}  // namespace kiv
