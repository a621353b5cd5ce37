/*
 * Binds three command names to the tool code. Each handler decodes its argument first and answers
 * a command error if that fails, so the work starts only with a well-formed request. Two handlers
 * are coroutines that await their work, while the candidate count is registered as a blocking
 * command.
 */
#include "tools/commands.hpp"

#include <string>

#include "app/blocking_pool.hpp"
#include "files/app_services.hpp"
#include "records/decode.hpp"
#include "records/tool_runtime_records.hpp"
#include "tools/core_path_roots.hpp"
#include "tools/core_tool_executor.hpp"
#include "tools/craft_store.hpp"

namespace kiv {

void register_tools_commands(CommandRegistry& registry) {
  registry.define_async("execute_kiv_core_tool", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto request = records::decode_argument<ExecuteKivCoreToolRequest>(args, "execute_kiv_core_tool", "request");
    if (!request) co_return command_error(std::move(request.error()));
    auto run = run_core_tool(app, std::move(*request));
    co_return co_await std::move(run);
  });
  registry.define_async("kiv_core_path_roots", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto context = records::decode_argument<std::optional<CoreToolContext>>(args, "kiv_core_path_roots", "context");
    if (!context) co_return command_error(std::move(context.error()));
    // The roots are computed only after this refresh has succeeded; a failed refresh ends the
    // command.
    auto refresh = refresh_active_ae_project(app);
    if (auto refreshed = co_await std::move(refresh); !refreshed) co_return command_error(std::move(refreshed.error()));
    // A missing context and a context without a directory both end up as no folder.
    const std::optional<std::string> folder = *context ? (*context)->aeProjectDirectory : std::nullopt;
    // The job gets its own copies of app and folder, so it does not depend on this coroutine's
    // locals.
    auto job = run_on_blocking_pool(app.blocking_pool(), [app, folder] { return core_path_roots(app, folder); });
    auto roots = co_await std::move(job);
    // Two results are nested here: the outer one comes from the pool, the inner one from
    // core_path_roots. Both must be checked before the double dereference.
    if (!roots) co_return command_error(std::move(roots.error()));
    if (!*roots) co_return command_error(std::move(roots->error().message));
    co_return path_roots_json(**roots);
  });
  registry.define_blocking("craft_candidate_count", [](AppHandle& app, const Json& args) -> CommandResult {
    auto account = records::decode_argument<std::string>(args, "craft_candidate_count", "accountId");
    if (!account) return command_error(std::move(account.error()));
    auto root = kiv_files_system_root(app);
    if (!root) return command_error(std::move(root.error()));
    return to_command_result(count_craft_candidates(*root, *account));
  });
}

}  // namespace kiv
