#pragma once

// The road of one page call in every shell: the access check, then the shell's own
// operation ("plugin:<group>|<operation>") or the command dispatcher, then one answer.
#include <functional>
#include <map>
#include <string>

#include "app/dispatcher.hpp"
#include "context/access_authority.hpp"
#include "shell/page_listeners.hpp"

namespace kiv {

struct PageCall {
  std::string command;
  Json args;
  std::string window = "main";
  CallOrigin origin;
};

// A shell operation the page may call; it answers like a command.
using ShellOperation = std::function<CommandResult(const PageCall& call)>;
using ShellOperations = std::map<std::string, ShellOperation, std::less<>>;

// Checks and runs a call; `reply` is called exactly once, except for a command that ends
// the process, and possibly from another thread.
void handle_page_call(Dispatcher& dispatcher, const AccessAuthority& authority, const ShellOperations& operations,
                      PageCall call, CommandReply reply);

// Delivers a bus event a page emitted to every page, with the emitting window's label.
using PageEmit = std::function<void(const std::string& name, const std::string& payload_json, const std::string& source)>;

// The event operations of the page's bus, served alike by every shell: emit and emit_to
// deliver an event to every page; listen and unlisten keep `listeners` current.
void add_event_operations(ShellOperations& operations, PageListeners& listeners, PageEmit emit);

}  // namespace kiv
