#include "agent/commands.hpp"

#include "agent/model_visible_tool.hpp"
#include "records/decode.hpp"
#include "records/tool_runtime_records.hpp"

namespace kiv {

void register_agent_commands(CommandRegistry& registry) {
  // A tool run from the page goes through the agent's own call, so it meets the same
  // refusals, project context, read roots and time-outs.
  registry.define_async("execute_mcp_agent_tool", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto request = records::decode_argument<ExecuteMcpAgentToolRequest>(args, "execute_mcp_agent_tool", "request");
    if (!request) co_return command_error(request.error());
    auto calling = call_model_visible_tool(app, std::move(*request));
    co_return to_command_result(co_await std::move(calling));
  });
}

}  // namespace kiv
