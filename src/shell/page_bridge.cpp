#include "shell/page_bridge.hpp"

namespace kiv {

void handle_page_call(Dispatcher& dispatcher, const AccessAuthority& authority, const ShellOperations& operations,
                      PageCall call, CommandReply reply) {
  // Nothing runs and no argument is read before the check allows the call.
  if (auto allowed = authority.check(call.command, call.window, call.window, call.origin); !allowed) {
    reply(command_error(allowed.error()));
    return;
  }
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
  auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
  if (!dispatcher.dispatch(command, std::move(call.args), [shared_reply](CommandResult r) { (*shared_reply)(std::move(r)); })) {
    (*shared_reply)(command_error(command_not_found(command)));
  }
}

void add_event_operations(ShellOperations& operations, AppHandle app) {
  const auto emit = [app](const PageCall& call) -> CommandResult {
    if (!call.args.is_object() || !call.args.contains("event") || !call.args.at("event").is_string()) {
      return command_error("invalid args `event` for command `emit`: missing or not a string");
    }
    auto sent = app.emit_app_event(call.args.at("event").get<std::string>(), call.args.value("payload", Json()));
    if (!sent) return command_error(sent.error());
    return Json(nullptr);
  };
  operations.emplace("plugin:event|emit", emit);
  operations.emplace("plugin:event|emit_to", emit);
}

}  // namespace kiv
