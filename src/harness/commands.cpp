#include "harness/commands.hpp"

#include <string>

#include "harness/run_cancel_command.hpp"
#include "harness/sidecar_process.hpp"
#include "runtime/run_registry.hpp"
#include "records/decode.hpp"

namespace kiv {

void register_harness_commands(CommandRegistry& registry) {
  registry.define_async("cancel_agent_run", [](AppHandle, Json args) -> asio::awaitable<CommandResult> {
    auto id = records::decode_argument<std::string>(args, "cancel_agent_run", "localRunId");
    if (!id) co_return command_error(std::move(id.error()));
    co_return to_command_result(cancel_agent_run(global_run_registry(), *id));
  });
  registry.define_async("harness_warmup", [](AppHandle app, Json) -> asio::awaitable<CommandResult> {
    co_return to_command_result(co_await start_harness_sidecar(std::move(app), std::nullopt));
  });
  registry.define_sync("harness_status", [](AppHandle& app, const Json&) -> CommandResult {
    return harness_status_json(harness_status(*harness_state(app)));
  });
}

}  // namespace kiv
