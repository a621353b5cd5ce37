/*
 * Registers one turn of a session with the billing backend. The settings come from the session
 * config and the turn ID from the event's payload, and the request runs on the app's blocking pool
 * while the coroutine waits. Unusable input ends in a failure text, whereas a failed registration
 * is a regular answer with ok set to false and the backend's error attached.
 */
#include "harness/billing_registration.hpp"

#include "backend/billing_services.hpp"
#include "base/bounded_json.hpp"
#include "base/json_members.hpp"
#include "harness/session_backend_call.hpp"

namespace kiv {

asio::awaitable<HostRequestOutcome> register_billing_turn_for_harness(AppHandle app, Json event, Json config) {
  const std::string* installation_id = json_text_member(config, "installationId");
  Json settings_value = {{"baseUrl", json_member_or_null(config, "serverUrl")},
                         {"authorizationToken", json_member_or_null(config, "sessionToken")},
                         {"installationId", installation_id ? *installation_id : std::string()},
                         {"modelId", json_member_or_null(config, "model")}};
  auto settings = records::decode<BackendCommandConfig>(std::move(settings_value));
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  const std::string* session_id = json_text_member(event, "sessionId");
  if (!session_id) co_return std::unexpected("Missing session");
  const Json payload = json_member_or_null(event, "payload");
  const std::string* turn_id = json_text_member(payload, "turnId");
  if (!turn_id) co_return std::unexpected("Missing billing turn");

  // Holds copies of the IDs, not pointers into event, and receives the settings as an argument, so
  // it can be called again with refreshed ones. The reference to app stays valid because this
  // coroutine's frame outlives the awaited call.
  SessionBackendOperation operation = [&app, session = *session_id, turn = *turn_id](BackendCommandConfig settings) {
    return run_backend_request_on_pool(app.blocking_pool(), [settings = std::move(settings), session, turn]() mutable {
      return register_billing_session_turn(std::move(settings), session, turn);
    });
  };
  auto registering = call_backend_with_session_refresh(app, event, std::move(*settings), std::move(operation));
  auto registered = co_await std::move(registering);
  if (registered) co_return Json{{"ok", true}};
  // Error text that parses as JSON is passed on as structured data; for other text the result is
  // discarded and null takes its place.
  Json backend_error = parse_bounded_json_or_discarded(registered.error());
  if (backend_error.is_discarded()) backend_error = nullptr;
  co_return Json{{"backendError", std::move(backend_error)},
                 {"error", {{"code", "BILLING_REGISTRATION_FAILED"}, {"message", "暂时无法登记本次运行。"}}},
                 {"ok", false}};
}

}  // namespace kiv
