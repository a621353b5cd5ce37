#include "harness/commands.hpp"

#include <string>

#include "harness/run_cancel_command.hpp"
#include "runtime/run_registry.hpp"
#include "records/decode.hpp"

namespace kiv {

void register_harness_commands(CommandRegistry& registry) {
  registry.define_async("cancel_agent_run", [](AppHandle, Json args) -> asio::awaitable<CommandResult> {
    auto id = records::decode_argument<std::string>(args, "cancel_agent_run", "localRunId");
    if (!id) co_return command_error(std::move(id.error()));
    co_return to_command_result(cancel_agent_run(global_run_registry(), *id));
  });
}

}  // namespace kiv
