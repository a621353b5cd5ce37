#include "harness/commands.hpp"

#include <string>

#include "harness/responses_smoke_run.hpp"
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
  // Kept beside the run registry it registers in; the stream itself is the backend's.
  registry.define_async("backend_responses_smoke", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto config = records::decode_argument<BackendCommandConfig>(args, "backend_responses_smoke", "config");
    if (!config) co_return command_error(std::move(config.error()));
    co_return to_command_result(co_await backend_responses_smoke(app, std::move(*config), global_run_registry()));
  });
}

}  // namespace kiv
