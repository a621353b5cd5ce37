/*
 * Runs the agent's two craft tools from one event. execute_craft_tool reads the tool name,
 * arguments and craft context out of the event's payload and the account out of the context, then
 * hands over to suggest, which records in the account's candidate file, or to consult, which races
 * the registered consultation against a timer. Malformed events and a consultation that was never
 * registered come back as errors; a consultation that fails or runs late becomes an ordinary ok
 * answer marked unavailable.
 */
#include "tools/craft_tool.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>

#include "base/json_members.hpp"
#include "base/json_value_helpers.hpp"
#include "base/unicode.hpp"
#include "files/app_services.hpp"
#include "tools/craft_store.hpp"

namespace kiv {
namespace {

using Answer = std::expected<Json, std::string>;

asio::awaitable<Answer> consult(AppHandle app, Json event, Json arguments, Json craft, Json context) {
  const auto consultation = app.state<CraftConsultation>();
  if (!consultation || !consultation->consult) co_return std::unexpected(std::string("not implemented: consult_craft"));
  using namespace asio::experimental::awaitable_operators;
  // The time limit counts from here, not from the start of the race below: asio awaitables are
  // lazy and run only once the race is awaited.
  asio::steady_timer deadline(co_await asio::this_coro::executor, consultation->time_limit);
  auto asking = consultation->consult(app, std::move(event), std::move(arguments), std::move(craft), std::move(context));
  auto waiting = deadline.async_wait(asio::use_awaitable);
  // The consultation is wrapped so a finished one wins a tie with the deadline.
  auto answered = [](asio::awaitable<Answer> work) -> asio::awaitable<std::optional<Answer>> {
    co_return co_await std::move(work);
  }(std::move(asking));
  auto race = std::move(answered) || std::move(waiting);
  auto raced = co_await std::move(race);
  if (raced.index() == 0) {
    auto& answer = std::get<0>(raced);
    // Two layers to unwrap, the optional and then the expected. An error from the consultation is
    // dropped here and ends in the unavailable answer, just like a timeout.
    if (answer && *answer) co_return std::move(**answer);
  }
  co_return unavailable_craft_consultation();
}

asio::awaitable<Answer> suggest(const AppHandle& app, const Json& event, const Json& arguments, const Json& craft,
                                const std::string& account) {
  // Checked before the event's ids, so another agent gets its not-main answer even when runId or
  // sessionId is missing.
  if (!craft_agent_may_record(craft)) co_return craft_not_main_agent_answer();
  auto root = kiv_files_system_root(app);
  if (!root) co_return std::unexpected(std::move(root.error()));
  const Json run_id = json_member_or_null(event, "runId");
  if (!run_id.is_string()) co_return std::unexpected(std::string("Missing turn"));
  const Json session_id = json_member_or_null(event, "sessionId");
  if (!session_id.is_string()) co_return std::unexpected(std::string("Missing session"));
  co_return suggest_craft_answer(*root, account,
                                 CraftRecording{arguments, craft, run_id.get<std::string>(), session_id.get<std::string>()});
}

}  // namespace

Json unavailable_craft_consultation() {
  return Json{{"data",
               {{"aeState", Json::object()},
                {"rules", Json::array()},
                {"text", "本轮没有可用建议，按常识继续"},
                {"unavailable", true}}},
              {"ok", true}};
}

bool is_valid_craft_question(const Json& arguments) {
  if (!arguments.is_object()) return false;
  const Json question = json_member_or_null(arguments, "question");
  if (!question.is_string()) return false;
  const auto& text = question.get_ref<const std::string&>();
  // Blankness is judged on the trimmed text but length on the untrimmed one, in UTF-16 units: an
  // emoji outside the basic plane counts 2, so 1000 of them pass and 1001 do not.
  if (trim_white_space(text).empty() || utf16_length(text) > 2000) return false;
  for (const auto& [key, value] : arguments.items()) {
    if (key != "question" && key != "scope") return false;
  }
  const auto scope = arguments.find("scope");
  return !scope_is_invalid(scope == arguments.end() ? nullptr : &*scope);
}

asio::awaitable<Answer> execute_craft_tool(AppHandle app, Json event, Json context) {
  const Json payload = json_member_or_null(event, "payload");
  const Json tool_name = json_member_or_null(payload, "toolName");
  if (!tool_name.is_string()) co_return std::unexpected(std::string("Missing Craft tool name"));
  Json arguments = json_member_or_null(payload, "arguments");
  Json craft = json_member_or_null(payload, "craft");
  const Json account_value = json_member_or_null(context, "accountId");
  // A missing accountId means the local account, which can record observations but gets the
  // unavailable answer to a valid question.
  const std::string account = account_value.is_string() ? account_value.get<std::string>() : "__local__";
  const auto& name = tool_name.get_ref<const std::string&>();
  if (name == "suggest_craft") {
    // suggest holds references to these locals, so it must be awaited before this frame ends.
    auto suggesting = suggest(app, event, arguments, craft, account);
    co_return co_await std::move(suggesting);
  }
  if (name != "consult_craft") co_return std::unexpected(std::string("Invalid Craft tool"));
  if (!is_valid_craft_question(arguments)) co_return std::unexpected(std::string("Invalid Craft question"));
  if (account == "__local__") co_return unavailable_craft_consultation();
  auto consulting = consult(app, std::move(event), std::move(arguments), std::move(craft), std::move(context));
  co_return co_await std::move(consulting);
}

}  // namespace kiv
