/*
 * Answers a craft question by summarising the active composition, adding that summary to the
 * caller's arguments and posting the result to the backend. run_craft_consultation drives the
 * steps in order: parse the host event, read the composition within a time bound, build the body,
 * decode the connection settings, then hand a blocking request to the session-refresh helper. A
 * failed or slow composition read degrades to an empty summary, while a bad event, bad settings or
 * a backend error ends the consultation with an error text. The summary goes into the request and
 * again into the reply, so both carry the same reading.
 */
#include "harness/craft_consultation.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "agent/agent_tool_services.hpp"
#include "agent/model_visible_tool.hpp"
#include "base/json_members.hpp"
#include "harness/host_execution_request.hpp"
#include "harness/session_backend_call.hpp"
#include "tools/comp_summary.hpp"

namespace kiv {
namespace {

// The summary of the active composition, or {} when no usable read came within the bound.
asio::awaitable<Json> read_composition_state(AppHandle app, const ExecuteMcpAgentToolRequest& derived,
                                             std::chrono::milliseconds bound) {
  using namespace asio::experimental::awaitable_operators;
  // The read borrows the tool-use and run ids of the consulting call. The bound is given to the
  // tool as its own timeout and also armed as a local timer below, so this coroutine does not
  // depend on the tool honouring it.
  ExecuteMcpAgentToolRequest read{.toolUseId = derived.toolUseId,
                                  .toolName = "get_comp_tree",
                                  .arguments = Json{{"detail", "with-expressions"}},
                                  .timeoutSeconds = std::chrono::duration<double>(bound).count(),
                                  .localRunId = derived.localRunId};
  asio::steady_timer timer(co_await asio::this_coro::executor, bound);
  auto call = call_model_visible_tool(app, std::move(read));
  auto waiting = timer.async_wait(asio::use_awaitable);
  auto raced = co_await (std::move(call) || std::move(waiting));
  // Index 0 is the tool call and index 1 the timer; whichever finishes first cancels the other. A
  // timeout, a tool error and a result whose "ok" is missing, non-boolean or false all give the
  // same empty object.
  if (raced.index() != 0) co_return Json::object();
  const auto& answer = std::get<0>(raced);
  if (!answer) co_return Json::object();
  const Json* result = json_member(*answer, "result");
  const Json* ok = result ? json_member(*result, "ok") : nullptr;
  if (!ok || !ok->is_boolean() || !ok->get<bool>()) co_return Json::object();
  co_return summarize_comp_for_craft(json_member_or_null(*result, "data"));
}

Json consult_request_body(const Json& arguments, const Json& ae_state, const Json& craft) {
  // Arguments that are not an object are dropped rather than rejected. The three keys set below
  // overwrite any of the same name in the arguments, so the host's values win over the model's.
  Json body = arguments.is_object() ? arguments : Json::object();
  body["aeState"] = ae_state;
  const Json* already_given = json_member(craft, "alreadyGiven");
  body["alreadyGiven"] = already_given && already_given->is_array() ? *already_given : Json::array();
  const std::string* agent = json_text_member(craft, "agent");
  body["agent"] = agent ? *agent : std::string("main");
  return body;
}

}  // namespace

BackendReply consult_craft_server(BackendCommandConfig settings, const Json& body,
                                  std::chrono::milliseconds request_timeout) {
  auto client = build_backend_client(std::move(settings));
  if (!client) return std::unexpected(std::move(client.error()));
  // The client is asked about a login failure before a request is prepared, so a refused sign-in
  // returns its envelope without any network traffic.
  if (auto refused = backend_login_failure(*client)) return std::unexpected(std::move(*refused));
  auto request = prepare_backend_request(*client, "POST", "/api/craft/consult");
  attach_json_body(request, body);
  return execute_backend_request(*client, std::move(request), request_timeout);
}

asio::awaitable<std::expected<Json, std::string>> run_craft_consultation(AppHandle app, Json event, Json arguments,
                                                                        Json craft, Json connection) {
  auto derived = parse_host_execution_request(event);
  if (!derived) co_return std::unexpected(std::move(derived.error()));
  const AgentToolTiming timing = agent_tool_services(app)->timing;
  auto reading = read_composition_state(app, *derived, timing.craft_composition_read);
  const Json ae_state = co_await std::move(reading);
  const Json body = consult_request_body(arguments, ae_state, craft);

  const Json installation_id = json_member_or_null(connection, "installationId");
  Json settings_value = {{"baseUrl", json_member_or_null(connection, "serverUrl")},
                         {"authorizationToken", json_member_or_null(connection, "sessionToken")},
                         // An absent installation id reaches the client as empty, which
                         // refuses it with its own configuration error before sending.
                         {"installationId", installation_id.is_null() ? Json("") : installation_id},
                         {"modelId", json_member_or_null(connection, "model")},
                         {"billingTurnId", json_member_or_null(event, "runId")}};
  auto settings = records::decode<BackendCommandConfig>(std::move(settings_value));
  if (!settings) co_return std::unexpected(std::move(settings.error()));

  // Settings arrive as a parameter instead of being captured, so the helper decides which ones a
  // call uses. The outer lambda borrows app and body from this frame, which stays alive across the
  // co_await below; the pool job takes its own copy of the body and owns its settings.
  SessionBackendOperation operation = [&app, &body, timeout = timing.craft_request](BackendCommandConfig settings) {
    return run_backend_request_on_pool(app.blocking_pool(), [settings = std::move(settings), body, timeout]() mutable {
      return consult_craft_server(std::move(settings), body, timeout);
    });
  };
  auto consulting = call_backend_with_session_refresh(app, event, std::move(*settings), std::move(operation));
  auto reply = co_await std::move(consulting);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A null reply counts as an empty success, leaving just aeState in the data. Any other
  // non-object, such as an array or a string, is an invalid reply, because aeState could not be
  // set on it by key.
  Json data = reply->is_null() ? Json::object() : std::move(*reply);
  if (!data.is_object()) co_return std::unexpected(std::string(kInvalidCraftReply));
  data["aeState"] = ae_state;
  co_return Json{{"data", std::move(data)}, {"ok", true}};
}

}  // namespace kiv
