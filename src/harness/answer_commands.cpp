/*
 * Turns the page's answers into harness commands or into results for waiters on the desktop side.
 * Replies meant for the sidecar go through send_harness_command or through helpers for prepared
 * commands and claimed answers. A rasterization result goes to its waiter instead, and the start
 * of a plan wait is just recorded in the host state. Work on the host state happens inside
 * with_host_locked, and each locked step ends before anything is sent.
 */
#include "harness/answer_commands.hpp"

#include "app/blocking_pool.hpp"
#include "base/json_members.hpp"
#include "base/json_strict_equal.hpp"
#include "base/unicode.hpp"
#include "harness/harness_id.hpp"
#include "harness/command_writer.hpp"
#include "harness/prepared_commands.hpp"
#include "harness/host_client_requests.hpp"
#include "harness/host_lock.hpp"
#include "harness/host_replies.hpp"

namespace kiv {

namespace {

using Failure = std::unexpected<std::string>;

// An absent generation becomes JSON null, so the key is present in the command either way.
Json optional_generation(std::optional<std::uint64_t> generation) {
  return generation ? Json(*generation) : Json();
}

bool has_usable_answer(const Json& output) {
  const std::string* answer = json_text_member(output, "answer");
  return answer && !trim_white_space(*answer).empty();
}

asio::awaitable<std::expected<void, std::string>> settle_rasterization(SidecarSupervisor& state,
                                                                       const ClientToolResultInput& input) {
  // The host settles the request before the waiter is taken, so a request that the host refuses
  // leaves its waiter in place.
  auto settled = with_host_locked(state, [&](HarnessHost& host) {
    return settle_rasterization_request(host, input.session_id, input.generation, input.request_id,
                                        input.claim_epoch);
  });
  if (!settled) co_return Failure(std::move(settled.error()));
  auto waiter = state.pending_ui_requests.take({input.session_id, input.request_id});
  // Fails when nothing waits under this session and request, or when the waiter does not accept
  // the output.
  if (!waiter || !waiter->send(input.output)) {
    co_return Failure("Rasterization no longer pending");
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

std::expected<void, std::string> send_tool_result(SidecarSupervisor& state, const ToolResultInput& input) {
  if (input.pending_question) {
    // This path sends no command, so validate_harness_command does not run and the IDs are checked
    // here.
    if (!is_valid_harness_id(input.session_id) || !is_valid_harness_id(input.request_id) ||
        !input.pending_question->is_object()) {
      return Failure("Invalid plan wait");
    }
    return with_host_locked(state, [&](HarnessHost& host) {
      return record_plan_wait(host, input.session_id, input.generation, input.request_id, *input.pending_question);
    });
  }
  Json command = {{"type", "tool.result"},
                  {"sessionId", input.session_id},
                  {"requestId", input.request_id},
                  {"output", input.output},
                  {"generation", optional_generation(input.generation)}};
  // Left out when not given, unlike generation, which is then sent as null.
  if (input.tools) command["tools"] = *input.tools;
  return send_harness_command(state, std::move(command));
}

std::expected<void, std::string> send_answer(SidecarSupervisor& state, const std::string& session_id,
                                             const std::string& request_id, const std::string& answer,
                                             std::optional<std::uint64_t> generation) {
  return send_harness_command(state, Json{{"type", "answer"},
                                          {"sessionId", session_id},
                                          {"requestId", request_id},
                                          {"answer", answer},
                                          {"generation", optional_generation(generation)}});
}

asio::awaitable<std::expected<void, std::string>> send_client_tool_result(AppHandle app, SidecarSupervisor& state,
                                                                          ClientToolResultInput input) {
  if (!is_valid_harness_id(input.request_id) || !is_valid_harness_id(input.session_id)) {
    co_return Failure("Invalid client tool request");
  }
  // Handled before the question of who runs the tools, so this phase takes the same path in both
  // cases.
  if (input.phase == "rasterize_image_references") co_return co_await settle_rasterization(state, input);
  // Decides between two ways to reply. When the host runs the tools, it builds the command itself
  // from the phase and the output; otherwise just the phase "answer" is accepted, and its text is
  // sent as a claimed answer.
  const bool host_runs_tools =
      with_host_locked(state, [&](HarnessHost& host) { return uses_host_tool_execution(host, input.session_id); });
  if (host_runs_tools) {
    auto command = with_host_locked(state, [&](HarnessHost& host) {
      return complete_client_request(host, input.session_id, input.generation, input.request_id, input.claim_epoch,
                                     input.phase, input.output);
    });
    if (!command) co_return Failure(std::move(command.error()));
    co_return co_await send_prepared_harness_command(app, std::move(*command));
  }
  if (input.phase != "answer") co_return Failure("Unsupported client tool phase");
  // This test also ensures that the member read below exists and is text.
  if (!has_usable_answer(input.output)) co_return Failure("Invalid client tool answer");
  co_return co_await send_claimed_answer(app, input.session_id, input.request_id, input.generation,
                                         input.claim_epoch, input.output["answer"].get<std::string>());
}

std::expected<void, std::string> abandon_client_tool(SidecarSupervisor& state, const std::string& session_id,
                                                     std::uint64_t generation, const std::string& request_id) {
  // The host state gives up the request first and returns the command to send; when it refuses,
  // nothing is written.
  auto command = with_host_locked(
      state, [&](HarnessHost& host) { return abandon_client_request(host, session_id, generation, request_id); });
  if (!command) return Failure(std::move(command.error()));
  return send_harness_command(state, std::move(*command));
}

std::expected<void, std::string> check_control_id(const std::string& control_id) {
  if (!is_valid_harness_id(control_id)) return Failure("Invalid host control ID");
  return {};
}

std::expected<void, std::string> send_control_result(SidecarSupervisor& state, const std::string& session_id,
                                                     std::uint64_t generation, const std::string& control_id,
                                                     const Json& output) {
  auto sent = send_harness_command(state, Json{{"type", "host.control.result"},
                                               {"sessionId", session_id},
                                               {"generation", generation},
                                               {"controlId", control_id},
                                               {"output", output}});
  // After a failed send the waiter stays registered; it is taken only once the send has succeeded.
  if (!sent) return sent;
  auto waiter = state.pending_ui_controls.take({session_id, control_id});
  // Having no waiter is not an error, since the command itself has already been accepted.
  if (!waiter) return {};
  const Json config = with_host_locked(state, [&](HarnessHost& host) {
    return session_config_value(host, session_id).value_or(Json());
  });
  // The config is read after the send, so the comparison sees the token the session holds by then.
  // With "a" in the config and "b" in the output, the waiter receives null instead of the output.
  const bool token_taken = json_strict_equal(json_member_or_null(config, "sessionToken"),
                                             json_member_or_null(output, "sessionToken"));
  waiter->send(token_taken ? output : Json());
  return {};
}

}  // namespace kiv
