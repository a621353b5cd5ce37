/*
 * Runs a backend operation with the session's current token and, when the backend answers
 * unauthorized, once more with a renewed one. The operation receives its settings by value and may
 * run twice, so it must be repeatable. The pool helper lets a coroutine wait for a blocking
 * request without blocking its own thread.
 */
#include "harness/session_backend_call.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/blocking_pool.hpp"
#include "backend/backend_error.hpp"
#include "base/json_members.hpp"
#include "harness/host_execution_request.hpp"
#include "harness/host_request_reply.hpp"
#include "harness/sidecar_supervisor.hpp"

namespace kiv {
namespace {

using ReplyChannel = asio::experimental::concurrent_channel<void(asio::error_code, BackendReply)>;

}  // namespace

std::string session_relogin_error() {
  return backend_command_error("auth_required", "登录已失效，请重新登录后再试。", 401, false);
}

asio::awaitable<BackendReply> run_backend_request_on_pool(asio::thread_pool& pool,
                                                          std::function<BackendReply()> body) {
  // Room for one reply lets the pool's thread deliver it without waiting for a receiver, and the
  // shared pointer keeps the channel alive if the waiting task is gone.
  auto channel = std::make_shared<ReplyChannel>(co_await asio::this_coro::executor, 1);
  asio::post(pool, [channel, body = std::move(body)] {
    BackendReply reply = std::unexpected(std::string());
    try {
      reply = body();
    } catch (...) {
      // Without this, a throwing body would send no reply for the waiting task.
      reply = std::unexpected(background_task_failure(std::current_exception()));
    }
    channel->try_send(asio::error_code{}, std::move(reply));
  });
  auto receiving = channel->async_receive(asio::use_awaitable);
  co_return co_await std::move(receiving);
}

asio::awaitable<BackendReply> call_backend_with_session_refresh(AppHandle app, Json event,
                                                                 BackendCommandConfig settings,
                                                                 SessionBackendOperation operation) {
  const auto supervisor = harness_state(app);
  auto config = build_host_request_reply(*supervisor, event);
  if (!config) co_return std::unexpected(std::move(config.error()));
  const std::string* token = json_text_member(*config, "sessionToken");
  settings.authorizationToken = token ? std::optional<std::string>(*token) : std::nullopt;
  // Tells the renewal which token was refused.
  const std::optional<std::string> sent = settings.authorizationToken;

  auto first_run = operation(settings);
  BackendReply first = co_await std::move(first_run);
  // Other errors are returned as they are, without a second run.
  if (first || !is_unauthorized_error(first.error())) co_return first;

  auto renewing = refresh_session_token_via_ui(app, event, sent);
  auto renewed = co_await std::move(renewing);
  // The renewal's own error is replaced: the caller gets the same sign-in text as after a second
  // 401.
  if (!renewed) co_return std::unexpected(session_relogin_error());
  settings.authorizationToken = std::move(*renewed);
  auto second_run = operation(std::move(settings));
  BackendReply second = co_await std::move(second_run);
  if (!second && is_unauthorized_error(second.error())) co_return std::unexpected(session_relogin_error());
  co_return second;
}

}  // namespace kiv
