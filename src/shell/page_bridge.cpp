/*
 * Takes a page's call through the access check and then along one of two paths: names starting
 * with "plugin:" are looked up in the shell's operation table and answered at once, while the rest
 * go to the dispatcher, which may answer later. Refusals and unknown names are answered as command
 * errors. The event operations registered here fill that table and work on the shared listener
 * records and the emit callback they are given.
 */
#include "shell/page_bridge.hpp"

namespace kiv {

void handle_page_call(Dispatcher& dispatcher, const AccessAuthority& authority, const ShellOperations& operations,
                      PageCall call, CommandReply reply) {
  // Nothing runs and no argument is read before the check allows the call.
  if (auto allowed = authority.check(call.command, call.window, call.window, call.origin); !allowed) {
    reply(command_error(allowed.error()));
    return;
  }
  // An unknown name with this prefix is answered here and never reaches the dispatcher.
  if (call.command.starts_with("plugin:")) {
    const auto operation = operations.find(call.command);
    if (operation == operations.end()) {
      reply(command_error(command_not_found(call.command)));
      return;
    }
    reply(operation->second(call));
    return;
  }
  // The dispatcher drops the reply of a name it does not know.
  const std::string command = call.command;
  // Both the dispatcher's callback and the fallback for an unknown name need the reply, so it is
  // shared rather than moved into the callback.
  auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
  if (!dispatcher.dispatch(command, std::move(call.args), [shared_reply](CommandResult r) { (*shared_reply)(std::move(r)); })) {
    (*shared_reply)(command_error(command_not_found(command)));
  }
}

namespace {

// Arguments that are not an object, a missing key and a value of another type all give no text.
std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  if (!args.is_object() || !args.contains(key) || !args.at(key).is_string()) return std::nullopt;
  return args.at(key).get<std::string>();
}

CommandResult missing_event(std::string_view operation) {
  return command_error("invalid args `event` for command `" + std::string(operation) + "`: missing or not a string");
}

}  // namespace

// The operations keep a reference to `listeners`, which must therefore outlive them. A name
// already in the table keeps its earlier operation, since emplace does not replace entries.
void add_event_operations(ShellOperations& operations, PageListeners& listeners, PageEmit emit) {
  const auto emit_operation = [emit = std::move(emit)](const PageCall& call) -> CommandResult {
    const auto event = text_arg(call.args, "event");
    if (!event) return missing_event("emit");
    if (!AppHandle::is_valid_event_name(*event)) return command_error("invalid event name: " + *event);
    // A missing payload is delivered as JSON null.
    const Json payload = call.args.is_object() ? call.args.value("payload", Json()) : Json();
    emit(*event, payload.dump(), call.window);
    return Json(nullptr);
  };
  operations.emplace("plugin:event|emit", emit_operation);
  // The same function serves both names, so a target given to emit_to is not read.
  operations.emplace("plugin:event|emit_to", emit_operation);
  operations.emplace("plugin:event|listen", [&listeners](const PageCall& call) -> CommandResult {
    const auto event = text_arg(call.args, "event");
    if (!event) return missing_event("listen");
    return Json(listeners.listen(call.window, *event));
  });
  operations.emplace("plugin:event|unlisten", [&listeners](const PageCall& call) -> CommandResult {
    if (!call.args.is_object() || !call.args.contains("eventId") || !call.args.at("eventId").is_number_integer()) {
      return command_error("invalid args `eventId` for command `unlisten`: missing or not an integer");
    }
    // The calling window goes along so that a page can remove only its own listeners; an id that
    // matches none is still answered with null.
    listeners.unlisten(call.window, call.args.at("eventId").get<std::int64_t>());
    return Json(nullptr);
  });
}

}  // namespace kiv
