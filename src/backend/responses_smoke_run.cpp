/*
 * Builds a client from the settings, registers a run under a time-based id and awaits the streamed
 * exchange with a cancel wait tied to that run's flag.
 */
#include "backend/responses_smoke_run.hpp"

#include "backend/responses_smoke.hpp"

namespace kiv {

asio::awaitable<BackendReply> backend_responses_smoke(AppHandle app, BackendCommandConfig config, RunRegistry& runs,
                                                      ResponseStreamLimits limits, BackendClientOptions options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const auto run_id = responses_smoke_run_id(std::chrono::system_clock::now());
  // Kept as a local of the coroutine, so the registration stays in place across the co_await
  // below.
  const auto registration = runs.register_run(run_id, RunKind::BackendStream);
  // Named rather than a temporary of the co_await expression: GCC 12 destroys such
  // temporaries twice.
  StreamCancelWait wait_for_cancel = [flag = registration.flag()] { return wait_for_run_cancel(flag); };
  co_return co_await run_responses_smoke(app, std::move(*client), run_id, std::move(wait_for_cancel), limits);
}

}  // namespace kiv
