/*
 * Asks the runtime for the open project and turns the answer into a project value or an error
 * text. Both readers send the same get_project_info request. read_ae_project_info may follow it
 * with a health-only status request before parsing, while project_value_for_tracking decides from
 * the first answer alone. The status request starts after the first one has completed, so their 4
 * s time-outs can add up.
 */
#include "runtime/ae_project_info.hpp"

#include <array>

#include "runtime/runtime_tool_answers.hpp"

namespace kiv {

namespace {

constexpr std::array<std::string_view, 5> kSelfExplainingCodes{"AE_NO_PROJECT", "AE_OUTCOME_UNKNOWN", "RUNTIME_UNAVAILABLE",
                                                               "CEP_PANEL_NOT_CONNECTED",
                                                               "DEADLINE_EXCEEDED_NOT_STARTED"};

bool answer_ok(const Json& answer) {
  // The order of the tests matters: operator[] on a const Json must not be given a missing key,
  // and get<bool> needs a boolean.
  return answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean() && answer["ok"].get<bool>();
}

std::optional<std::string> answer_code(const Json& answer) {
  const Json::json_pointer path("/error/code");
  if (!answer.contains(path) || !answer.at(path).is_string()) return std::nullopt;
  return answer.at(path).get<std::string>();
}

bool needs_status_probe(const Json& answer) {
  if (answer_ok(answer)) return false;
  const auto code = answer_code(answer);
  // A failure without a code string explains nothing, so it is probed like an unknown code.
  if (!code) return true;
  for (const auto known : kSelfExplainingCodes) {
    if (*code == known) return false;
  }
  return true;
}

asio::awaitable<Json> ask_project_info(std::shared_ptr<RuntimeSidecar> sidecar) {
  auto calling = call_runtime_tool(std::move(sidecar), project_info_request());
  co_return co_await std::move(calling);
}

}  // namespace

RuntimeToolCall project_info_request() {
  RuntimeToolCall call;
  call.tool_name = "get_project_info";
  call.arguments = Json::object();
  call.timeout = kProjectInfoTimeout;
  return call;
}

asio::awaitable<Json> runtime_status_tool_answer(std::shared_ptr<RuntimeSidecar> sidecar, bool health_only) {
  RuntimeToolCall call;
  call.tool_name = "kiv_runtime_status";
  call.arguments = Json{{"healthOnly", health_only}};
  call.timeout = kProjectInfoTimeout;
  auto calling = call_runtime_tool(std::move(sidecar), std::move(call));
  co_return co_await std::move(calling);
}

asio::awaitable<std::expected<Json, std::string>> read_ae_project_info(std::shared_ptr<RuntimeSidecar> sidecar) {
  // The pointer is copied here because the status request may need it too.
  auto asking = ask_project_info(sidecar);
  const Json answer = co_await std::move(asking);
  std::optional<Json> status;
  if (needs_status_probe(answer)) {
    auto probing = runtime_status_tool_answer(sidecar, true);
    status = co_await std::move(probing);
  }
  co_return parse_ae_project_info(answer, status);
}

asio::awaitable<std::optional<Json>> project_value_for_tracking(std::shared_ptr<RuntimeSidecar> sidecar) {
  auto asking = ask_project_info(std::move(sidecar));
  const Json answer = co_await std::move(asking);
  co_return project_value_from_answer(answer);
}

std::optional<Json> project_value_from_answer(const Json& answer) {
  // A present null and an empty optional differ for the caller: null is a value to track, empty
  // means keep the current project.
  if (answer_ok(answer)) return answer.contains("data") ? answer["data"] : Json(nullptr);
  // An answer without a code gives an empty optional, which compares unequal here and falls
  // through to the last return.
  if (answer_code(answer) == "AE_NO_PROJECT") return Json{{"projectPath", nullptr}};
  return std::nullopt;
}

}  // namespace kiv
