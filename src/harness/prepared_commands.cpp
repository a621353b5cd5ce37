/*
 * Hands finished commands to the sidecar writer on the worker pool, so that a slow write does not
 * hold up the asynchronous runtime. The claimed answer is built as JSON here and takes the same
 * path as other commands.
 */
#include "harness/prepared_commands.hpp"

#include "app/blocking_pool.hpp"
#include "harness/command_writer.hpp"
#include "harness/sidecar_supervisor.hpp"

namespace kiv {

asio::awaitable<std::expected<void, std::string>> send_prepared_harness_command(AppHandle app, Json command) {
  auto supervisor = harness_state(app);
  // Capturing by reference works because this coroutine, which owns the supervisor pointer and the
  // command, stays suspended until the worker is done.
  auto sent = co_await run_on_blocking_pool(app.blocking_pool(), [&] {
    return send_harness_command(*supervisor, std::move(command));
  });
  // Two results are nested: the outer one tells whether the worker ran, the inner one returned
  // below whether the write succeeded.
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return std::move(*sent);
}

asio::awaitable<std::expected<void, std::string>> send_claimed_answer(AppHandle app, std::string session_id,
                                                                      std::string request_id,
                                                                      std::uint64_t generation,
                                                                      std::uint64_t claim_epoch, std::string answer) {
  Json command = Json::object();
  command["answer"] = std::move(answer);
  command["claimEpoch"] = claim_epoch;
  command["generation"] = generation;
  command["requestId"] = std::move(request_id);
  command["sessionId"] = std::move(session_id);
  command["type"] = "answer";
  co_return co_await send_prepared_harness_command(std::move(app), std::move(command));
}

}  // namespace kiv
