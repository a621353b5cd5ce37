/*
 * Guards and sends one step of a media job: a cancelled run stops here, a download first resolves
 * the run's project, and the request then goes through the sign-in refresh helper.
 */
#include "harness/media_host_step.hpp"

#include "harness/media_host_request.hpp"
#include "harness/run_project_cache.hpp"
#include "harness/session_backend_call.hpp"

namespace kiv {

asio::awaitable<std::expected<Json, std::string>> run_media_job_host_step(const MediaToolContext& context,
                                                                         std::string action, Json job) {
  if (context.cancel->is_cancelled()) co_return std::unexpected(std::string(kMediaRequestCancelled));
  if (action == "download") {
    // Reading the project records it for the run and moves its files where they belong.
    auto resolving = resolve_run_project(context.app, context.host_request);
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  }
  // The operation can be called more than once, so job and action are copied on each call instead
  // of moved. Its reference captures hold because this coroutine waits below until the helper is
  // done.
  SessionBackendOperation operation = [&](BackendCommandConfig settings) {
    return execute_host_media_request(context.app, std::move(settings), job, action, context.request, context.cancel,
                                      context.is_3d);
  };
  auto stepping = call_backend_with_session_refresh(context.app, context.host_request, context.config,
                                                    std::move(operation));
  co_return co_await std::move(stepping);
}

}  // namespace kiv
