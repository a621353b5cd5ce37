/*
 * Assigns the agent's service slots functions that convert between the agent's argument and result
 * types and those of the core tools, the craft store and media generation. An agent call goes
 * through a slot into the feature's function, and the outcome comes back the same way. The craft
 * consultation is registered as application state instead.
 */
#include "app/agent_tool_wiring.hpp"

#include "agent/agent_tool_services.hpp"
#include "harness/craft_consultation.hpp"
#include "harness/media_generation_tool.hpp"
#include "tools/core_path_roots.hpp"
#include "tools/core_tool_executor.hpp"
#include "tools/craft_store.hpp"
#include "tools/craft_tool.hpp"

namespace kiv {

// A second call would assign the slots again but keep the first CraftConsultation, because
// manage() refuses a type it already holds.
void wire_agent_tool_services(AppHandle& app) {
  const auto services = agent_tool_services(app);
  // The lambda captures nothing and takes its arguments by value, so they stay alive in the
  // coroutine frame across the await.
  services->run_core_tool = [](AppHandle app, CoreToolCall call) -> asio::awaitable<AgentToolServices::ToolOutcome> {
    ExecuteKivCoreToolRequest request{std::move(call.tool_use_id), std::move(call.tool_name),
                                      std::move(call.arguments),   std::move(call.local_run_id),
                                      std::move(call.idempotency_key), CoreToolContext{std::move(call.project_folder)}};
    auto running = run_core_tool(std::move(app), std::move(request));
    co_return co_await std::move(running);
  };
  services->core_path_roots = [](const AppHandle& app, const std::optional<std::string>& project_folder)
      -> std::expected<std::vector<std::string>, std::string> {
    auto roots = core_path_roots(app, project_folder);
    // Of an error only the message is passed on, and of the roots only the readable ones, as text.
    if (!roots) return std::unexpected(std::move(roots.error().message));
    std::vector<std::string> paths;
    for (const auto& root : roots->read_roots) paths.push_back(root.string());
    return paths;
  };
  services->record_craft_candidate = [](const std::filesystem::path& root, const std::string& account,
                                        const Json& arguments, const Json& craft, const std::string& run_id,
                                        const std::string& session_id) {
    return record_craft_candidate(root, account, CraftRecording{arguments, craft, run_id, session_id});
  };
  services->run_media_generation_tool = run_media_generation_tool;
  // The page's craft command asks through the same consultation as the agent's requests.
  app.manage(std::make_shared<CraftConsultation>(CraftConsultation{run_craft_consultation}));
}

}  // namespace kiv
