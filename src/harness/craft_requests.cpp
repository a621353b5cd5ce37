/*
 * Runs the two craft tools the agent can call, dispatching on the tool name in the event's
 * payload. run_craft_tool_request extracts the account, arguments and craft context once and
 * passes them to the chosen coroutine. Consulting races the backend against a timer and turns a
 * late or failed answer into a fixed "unavailable" result. Suggesting records a candidate through
 * a service on the blocking pool and reports its failures as errors.
 */
#include "harness/craft_requests.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "agent/agent_tool_services.hpp"
#include "app/blocking_pool.hpp"
#include "base/json_members.hpp"
#include "files/app_services.hpp"
#include "harness/craft_consultation.hpp"
#include "tools/craft_tool.hpp"

namespace kiv {
namespace {

asio::awaitable<HostRequestOutcome> consult_craft(AppHandle app, Json event, Json config, const Json& arguments,
                                                  const Json& craft, const std::string& account_id) {
  using namespace asio::experimental::awaitable_operators;
  // A malformed question is the one case reported here as an error; it is checked first, so even a
  // local account gets that answer.
  if (!is_valid_craft_question(arguments)) co_return std::unexpected("Invalid Craft question");
  if (account_id == "__local__") co_return unavailable_craft_consultation();
  asio::steady_timer timer(co_await asio::this_coro::executor, agent_tool_services(app)->timing.craft_consultation);
  auto consultation = run_craft_consultation(app, std::move(event), arguments, craft, std::move(config));
  auto waiting = timer.async_wait(asio::use_awaitable);
  auto raced = co_await (std::move(consultation) || std::move(waiting));
  // Both conditions are needed: the consultation must have won the race and must hold a value. An
  // error text from it is discarded, and control falls through to the same result as a timeout.
  if (raced.index() == 0 && std::get<0>(raced)) co_return std::move(*std::get<0>(raced));
  co_return unavailable_craft_consultation();
}

asio::awaitable<HostRequestOutcome> suggest_craft(AppHandle app, const Json& event, const Json& arguments,
                                                  const Json& craft, const std::string& account_id) {
  const std::string* agent = json_text_member(craft, "agent");
  // A missing agent name is refused like a foreign one. The refusal is an ok result with an
  // explanatory text, so the agent sees an answer rather than a tool failure, and nothing is
  // recorded.
  if (!agent || *agent != "main") co_return Json{{"data", {{"text", "只有主对话可以记录经验。"}}}, {"ok", true}};
  auto root = kiv_files_system_root(app);
  if (!root) co_return std::unexpected(std::move(root.error()));
  const std::string* run_id = json_text_member(event, "runId");
  if (!run_id) co_return std::unexpected("Missing turn");
  const std::string* session_id = json_text_member(event, "sessionId");
  if (!session_id) co_return std::unexpected("Missing session");
  const auto services = agent_tool_services(app);
  if (!services->record_craft_candidate) co_return std::unexpected(service_not_implemented("record_craft_candidate"));
  // The job borrows this frame's locals and parameters by reference, so the frame has to stay
  // suspended here until the job has finished.
  auto recorded = co_await run_on_blocking_pool(app.blocking_pool(), [&] {
    return services->record_craft_candidate(*root, account_id, arguments, craft, *run_id, *session_id);
  });
  auto added = flatten_pool_result(std::move(recorded));
  if (!added) co_return std::unexpected(std::move(added.error()));
  // A duplicate is still a success: "added" is then false and the text says the same content was
  // already recorded in this session.
  co_return Json{{"data", {{"added", *added}, {"text", *added ? "已记录，等待审核" : "本会话已记录相同内容"}}},
                 {"evidence", {{"verified", true}}},
                 {"ok", true}};
}

}  // namespace

asio::awaitable<HostRequestOutcome> run_craft_tool_request(AppHandle app, Json event, Json config) {
  const Json payload = json_member_or_null(event, "payload");
  const std::string* tool_name = json_text_member(payload, "toolName");
  if (!tool_name) co_return std::unexpected("Missing Craft tool name");
  if (*tool_name != "suggest_craft" && *tool_name != "consult_craft") co_return std::unexpected("Invalid Craft tool");
  const std::string* account = json_text_member(config, "accountId");
  // A config without a text accountId is treated as the local account, for which consulting is
  // answered as unavailable without contacting the backend.
  const std::string account_id = account ? *account : std::string("__local__");
  const Json arguments = json_member_or_null(payload, "arguments");
  const Json craft = json_member_or_null(payload, "craft");
  if (*tool_name == "consult_craft") {
    // The arguments, craft and account id are passed by reference and live in this frame, so the
    // coroutine must be awaited here and not detached.
    auto consulting = consult_craft(app, event, config, arguments, craft, account_id);
    co_return co_await std::move(consulting);
  }
  auto suggesting = suggest_craft(app, event, arguments, craft, account_id);
  co_return co_await std::move(suggesting);
}

}  // namespace kiv
