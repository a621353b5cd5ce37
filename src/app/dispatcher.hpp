#pragma once

// Runs a page call by its command name: synchronous bodies at once on the calling thread,
// the others as tasks of the asynchronous runtime, blocking bodies on the worker pool.
// Permissions are checked before a call gets here; the dispatcher checks none.
#include <functional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/command_registry.hpp"
#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kNotImplemented = "not implemented: ";

// Answers a call exactly once; it may be called from any thread.
using CommandReply = std::function<void(CommandResult)>;

class Dispatcher {
 public:
  // Checks every body against the command table: a name outside the table or a body of
  // the wrong kind is a programming error (std::logic_error).
  Dispatcher(AppHandle app, CommandRegistry registry);

  // False when the name is no command (the reply is dropped unanswered). True when the call
  // was taken over; its outcome travels on the reply, which a synchronous command has
  // answered before this returns and a command that ends the process never answers.
  bool dispatch(std::string_view name, Json args, CommandReply reply);

  // Whether the command's body is built (otherwise it answers "not implemented: " + name).
  bool is_built(std::string_view name) const;

 private:
  AppHandle app_;
  CommandRegistry registry_;
};

// "Command " + name + " not found": the bridge's answer when dispatch returns false.
std::string command_not_found(std::string_view name);

}  // namespace kiv
