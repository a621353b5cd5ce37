/*
 * Gives each host request its one reply line and lets executors reach the host state and the page
 * while they work. Results, error texts and exceptions all pass through the same line builder
 * before the write. The host state is touched only under host_mutex, which is released before an
 * event is emitted or a coroutine waits. A token refresh links the page's answer to the waiting
 * coroutine through the session id and a generated control id.
 */
#include "harness/host_request_reply.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>

#include "app/blocking_pool.hpp"
#include "base/json_members.hpp"
#include "base/unicode.hpp"
#include "harness/command_writer.hpp"
#include "harness/event_reader.hpp"
#include "harness/host_replies.hpp"

namespace kiv {

namespace {

// Shared by all sessions in the process, so refreshes running at once get different ids:
// "host-auth-1", then "host-auth-2".
std::atomic<std::uint64_t> next_auth_refresh_id{1};

bool is_usable_token(const std::string& token) { return !trim_white_space(token).empty(); }

}  // namespace

// The outcome is "unknown" because an error text doesn't tell how far the work got before it
// failed.
Json host_failure_output(std::string_view message) {
  return Json{{"error",
               {{"code", "HOST_EXECUTION_FAILED"}, {"hint", "Read back current state before retrying."},
                {"message", message}}},
              {"execution", {{"outcome", "unknown"}}},
              {"ok", false}};
}

// The ids come from the request, with null where one is missing. A "host.control" is matched by
// its controlId, any other type by its requestId, so the two kinds of line carry different
// members.
Json build_host_reply_line(const Json& request, Json output) {
  const Json payload = json_member_or_null(request, "payload");
  Json line = {{"generation", json_member_or_null(request, "generation")},
               {"output", std::move(output)},
               {"sessionId", json_member_or_null(request, "sessionId")}};
  if (text_member_or_empty(request, "type") == "host.control") {
    line["controlId"] = json_member_or_null(payload, "controlId");
    line["type"] = "host.control.result";
  } else {
    line["hostResult"] = true;
    line["rebaseBackground"] = json_member_or_null(payload, "background");
    line["requestId"] = json_member_or_null(payload, "requestId");
    line["type"] = "tool.result";
  }
  return line;
}

asio::awaitable<void> reply_to_host_request(Json request, Json config,
                                            std::shared_ptr<const HostRequestSpawner> spawner,
                                            std::shared_ptr<SidecarSupervisor> supervisor) {
  // This text remains the outcome when there is no spawner, so the request is still answered.
  HostRequestOutcome outcome = std::unexpected(std::string(kHostExecutorUnavailable));
  if (spawner) {
    try {
      // The config is given away, but the request is kept because the reply line is built from it
      // afterwards.
      auto executed = (*spawner)(request, std::move(config));
      outcome = co_await std::move(executed);
    } catch (...) {
      // A request whose work throws has a bug; the harness still gets its one answer.
      outcome = std::unexpected(background_task_failure(std::current_exception()));
    }
  }
  Json output = outcome ? std::move(*outcome) : host_failure_output(outcome.error());
  Json line = build_host_reply_line(request, std::move(output));
  // The closure owns the line and a share of the supervisor, so both last until the write has run.
  // It can be called only once, as the line is moved out.
  auto send = [supervisor, line = std::move(line)]() mutable {
    (void)send_harness_command(*supervisor, std::move(line));
    return true;
  };
  asio::thread_pool* pool = nullptr;
  {
    // The lock covers only the copy of the pointer and is gone before the await below.
    std::lock_guard lock(supervisor->spawner_mutex);
    pool = supervisor->blocking_pool;
  }
  if (pool) {
    (void)co_await run_on_blocking_pool(*pool, std::move(send));
  } else {
    // With no pool the write runs on the coroutine's own thread and holds it up until done.
    send();
  }
}

std::expected<Json, std::string> build_host_request_reply(SidecarSupervisor& supervisor, const Json& request) {
  // One lock spans the check and the config read, so the config belongs to the same state that
  // passed the check.
  std::lock_guard lock(supervisor.host_mutex);
  if (auto checked = build_request_reply(supervisor.host, request); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const std::string* session_id = json_text_member(request, "sessionId");
  if (!session_id) return std::unexpected("Missing session");
  auto config = session_config_value(supervisor.host, *session_id);
  if (!config) return std::unexpected("Unknown harness session");
  return std::move(*config);
}

std::expected<void, std::string> emit_media_request_progress(const AppHandle& app, const Json& request,
                                                             const Json& progress) {
  const auto supervisor = harness_state(app);
  Json event;
  {
    std::lock_guard lock(supervisor->host_mutex);
    const std::string* session_id = json_text_member(request, "sessionId");
    if (!session_id) return std::unexpected("Missing session");
    const Json* payload = json_member(request, "payload");
    const std::string* request_id = payload ? json_text_member(*payload, "requestId") : nullptr;
    if (!request_id) return std::unexpected("Missing request");
    auto recorded = record_media_request_progress(supervisor->host, *session_id, *request_id, progress);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    event = std::move(*recorded);
  }
  // The lock's scope has ended, so a listener that needs host_mutex isn't held up by this call.
  return app.emit_app_event(kHarnessEventName, event);
}

asio::awaitable<std::expected<std::string, std::string>> refresh_session_token_via_ui(
    AppHandle app, Json request, std::optional<std::string> refused_token) {
  using namespace asio::experimental::awaitable_operators;
  const auto supervisor = harness_state(app);
  // A request whose answer would no longer be accepted stops here, before the page is asked for
  // anything.
  auto config = build_host_request_reply(*supervisor, request);
  if (!config) co_return std::unexpected(std::move(config.error()));
  // With "A" refused and "A" still stored, the page is asked; if "B" is stored by now, it is
  // returned at once. Blank tokens are passed over too.
  if (const std::string* token = json_text_member(*config, "sessionToken");
      token && (!refused_token || *token != *refused_token) && is_usable_token(*token)) {
    co_return *token;
  }
  const std::string request_id = "host-auth-" + std::to_string(next_auth_refresh_id.fetch_add(1));
  const std::string* session_id = json_text_member(request, "sessionId");
  if (!session_id) co_return std::unexpected("Missing session");
  auto [waiter, receiver] = make_pending_ui_request(co_await asio::this_coro::executor);
  const PendingUiKey key{*session_id, request_id};
  // The waiter goes in before the control is recorded and shown, otherwise a quick answer could
  // arrive with nobody registered for it.
  supervisor->pending_ui_controls.insert(key, std::move(waiter));
  const PendingUiControlGuard guard(supervisor->pending_ui_controls, key);
  std::expected<Json, std::string> control;
  {
    std::lock_guard lock(supervisor->host_mutex);
    control = request_host_auth_refresh(supervisor->host, request, request_id);
  }
  if (!control) co_return std::unexpected(std::move(control.error()));
  // If the page can't be shown the control, no answer can be expected, so this fails at once and
  // doesn't sit out the timeout.
  if (auto shown = app.emit_app_event(kHarnessEventName, *control); !shown) co_return std::unexpected(shown.error());
  asio::steady_timer timer(co_await asio::this_coro::executor, supervisor->timing.auth_refresh_wait);
  // Whichever finishes first cancels the other: index 0 is the page's answer, index 1 the timer.
  auto answer = co_await (receiver.receive() || timer.async_wait(asio::use_awaitable));
  if (answer.index() == 1) co_return std::unexpected("Authentication refresh timed out");
  const std::optional<Json>& value = std::get<0>(answer);
  // The receiver can finish without a value, which is reported apart from an answer that lacks a
  // usable token.
  if (!value) co_return std::unexpected("Authentication refresh interrupted");
  if (const std::string* token = json_text_member(*value, "sessionToken"); token && is_usable_token(*token)) {
    co_return *token;
  }
  co_return std::unexpected("Login required");
}

}  // namespace kiv
