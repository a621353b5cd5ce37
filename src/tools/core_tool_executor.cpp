/*
 * Takes one core tool call from request to result object. run_core_tool trims the name, registers
 * the run and stops early if it is already cancelled. Otherwise it awaits dispatch_core_tool,
 * which picks the tool by exact name: three tools go to the blocking pool, and kiv_run_skill is
 * awaited directly. A failed outcome becomes the standard failure object under the same trimmed
 * name.
 */
#include "tools/core_tool_executor.hpp"

#include <utility>

#include "app/blocking_pool.hpp"
#include "base/unicode.hpp"
#include "tools/core_tool_result.hpp"
#include "tools/core_tools.hpp"

namespace kiv {
namespace {

// A blocking tool handed to the pool; a job that throws instead of returning becomes
// TOOL_INTERNAL_ERROR with the pool's description.
template <class Body>
asio::awaitable<CoreToolOutcome> on_blocking_pool(const AppHandle& app, Body body) {
  auto job = run_on_blocking_pool(app.blocking_pool(), std::move(body));
  auto outcome = co_await std::move(job);
  if (!outcome) co_return std::unexpected(core_tool_error("TOOL_INTERNAL_ERROR", std::move(outcome.error())));
  co_return std::move(*outcome);
}

// The request is held by reference across suspensions, which works because the caller's coroutine
// frame owns it and awaits this one to its end.
asio::awaitable<CoreToolOutcome> dispatch_core_tool(const std::string& name, AppHandle app,
                                                    ExecuteKivCoreToolRequest& request, Json arguments,
                                                    std::shared_ptr<RunCancelFlag> cancel) {
  if (name == "copy_files") {
    // The job captures the shared pointer by value, so the flag outlives the work on the pool
    // thread.
    auto job = on_blocking_pool(app, [arguments = std::move(arguments), cancel] {
      return copy_files_blocking(arguments, *cancel);
    });
    co_return co_await std::move(job);
  }
  if (name == "view_frames") {
    // Unlike the other two pool jobs, this one gets no cancel flag.
    auto job = on_blocking_pool(app, [app, context = request.context, arguments = std::move(arguments)] {
      return view_frames_blocking(app, context, arguments);
    });
    co_return co_await std::move(job);
  }
  if (name == "compose_image") {
    auto job = on_blocking_pool(app, [app, arguments = std::move(arguments), cancel] {
      return compose_image_blocking(app, arguments, *cancel);
    });
    co_return co_await std::move(job);
  }
  if (name == "kiv_run_skill") {
    SkillRunIds ids{request.localRunId, request.idempotencyKey, request.toolUseId};
    auto run = kiv_run_skill_tool(app, std::move(arguments), std::move(ids));
    co_return co_await std::move(run);
  }
  co_return std::unexpected(core_tool_error("UNKNOWN_TOOL", "unsupported Kiv core tool: " + name));
}

}  // namespace

asio::awaitable<Json> run_core_tool(AppHandle app, ExecuteKivCoreToolRequest request, RunRegistry& registry) {
  std::string name(trim_white_space(request.toolName));
  std::optional<RunRegistration> registration =
      registry.register_run(request.localRunId, RunKind::CoreTool, request.toolUseId);
  if (registration->is_cancelled()) {
    registration.reset();
    co_return cancelled_not_started_result(name);
  }
  // Only null becomes an empty object; other non-object values reach the tool as they are.
  Json arguments = request.arguments.is_null() ? Json::object() : std::move(request.arguments);
  auto cancel = registration->flag();
  auto run = dispatch_core_tool(name, app, request, std::move(arguments), std::move(cancel));
  auto outcome = co_await std::move(run);
  // The registration lasts until the tool has finished and is released before the answer is built.
  registration.reset();
  if (!outcome) co_return core_tool_error_result(name, std::move(outcome.error()));
  co_return std::move(*outcome);
}

}  // namespace kiv
