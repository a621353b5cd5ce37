/*
 * Binds the page's command names to the functions that carry them out. A handler decodes its
 * arguments by key, returns a command error if that fails, and otherwise passes the values on and
 * converts the outcome to a CommandResult. Handlers that may wait on the pipe write are registered
 * as blocking, those that await other work as async, and those that just touch host state or emit
 * an event as sync. The handlers keep no state of their own; they reach the supervisor through
 * harness_state(app).
 */
#include "harness/commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/blocking_pool.hpp"
#include "base/harness_id.hpp"
#include "harness/answer_commands.hpp"
#include "harness/command_writer.hpp"
#include "harness/dock_commit.hpp"
#include "harness/event_reader.hpp"
#include "harness/host_client_requests.hpp"
#include "harness/host_lock.hpp"
#include "harness/host_snapshot.hpp"
#include "harness/run_cancel_command.hpp"
#include "harness/session_commands.hpp"
#include "harness/sidecar_process.hpp"
#include "harness/sidecar_supervisor.hpp"
#include "records/decode.hpp"
#include "records/decode_arguments.hpp"
#include "runs/run_registry.hpp"

namespace kiv {

namespace {

using records::decode_argument;
using records::decode_arguments;
using Text = std::string;
using U64 = std::uint64_t;
using OptionalText = std::optional<std::string>;
using OptionalU64 = std::optional<std::uint64_t>;
using OptionalJson = std::optional<Json>;
using OptionalBool = std::optional<bool>;

// For operations that succeed without a value: the page receives JSON null on success and the
// error text on failure.
CommandResult null_result(std::expected<void, std::string> result) {
  if (!result) return command_error(std::move(result.error()));
  return Json();
}

// Apart from starting a session, these handlers end in send_harness_command, which takes locks and
// writes to a pipe, hence define_blocking. They leave the ID and prompt checks to
// validate_harness_command, so a malformed session ID is refused there and not here.
void register_session_commands(CommandRegistry& registry) {
  // The coroutine takes app and args by value, so its frame owns them across suspension;
  // references to the caller's objects could dangle after the first co_await.
  registry.define_async("harness_start_session", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto config = decode_argument<Json>(args, "harness_start_session", "config");
    if (!config) co_return command_error(std::move(config.error()));
    co_return null_result(co_await start_harness_session(app, *harness_state(app), std::move(*config)));
  });
  registry.define_blocking("harness_prepare_turn", [](AppHandle& app, const Json& args) -> CommandResult {
    // Types and keys are matched by position, and the binding below follows the same order. Two
    // neighbours of the same type can be swapped without a compile error, so change the type list,
    // the keys and the binding together.
    auto a = decode_arguments<Text, OptionalText>(args, "harness_prepare_turn", "sessionId", "sessionToken");
    if (!a) return command_error(a.error());
    auto& [session, token] = *a;
    return null_result(send_harness_command(*harness_state(app), build_prepare_command(session, token)));
  });
  registry.define_blocking("harness_select_session", [](AppHandle& app, const Json& args) -> CommandResult {
    auto session = decode_argument<Text>(args, "harness_select_session", "sessionId");
    if (!session) return command_error(session.error());
    return null_result(
        send_harness_command(*harness_state(app), Json{{"sessionId", *session}, {"type", "session.select"}}));
  });
  registry.define_blocking("harness_close_session", [](AppHandle& app, const Json& args) -> CommandResult {
    auto session = decode_argument<Text>(args, "harness_close_session", "sessionId");
    if (!session) return command_error(session.error());
    return null_result(
        send_harness_command(*harness_state(app), Json{{"sessionId", *session}, {"type", "session.close"}}));
  });
  // Goes through send_turn_cancel instead of sending a bare turn.cancel, because the desktop's own
  // runs for the session must be cancelled as well.
  registry.define_blocking("harness_cancel", [](AppHandle& app, const Json& args) -> CommandResult {
    auto session = decode_argument<Text>(args, "harness_cancel", "sessionId");
    if (!session) return command_error(session.error());
    return null_result(send_turn_cancel(*harness_state(app), *session));
  });
  // The model is decoded between the prompt and the images but is not part of TurnInput; it goes
  // to the builder separately. Images and videoAttached may be absent and are handed on as empty
  // optionals.
  registry.define_blocking("harness_send_turn", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = decode_arguments<Text, Text, Text, Text, OptionalJson, OptionalBool>(
        args, "harness_send_turn", "sessionId", "runId", "prompt", "model", "images", "videoAttached");
    if (!a) return command_error(a.error());
    auto& [session, run, prompt, model, images, video] = *a;
    const TurnInput turn{session, run, prompt, images, video};
    return null_result(send_harness_command(*harness_state(app), build_turn_send_command(turn, model)));
  });
  // Adds to a turn under the given run ID. Unlike harness_send_turn it needs a messageId, which
  // validate_harness_command checks for this type, and it takes no model.
  registry.define_blocking("harness_inject", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = decode_arguments<Text, Text, Text, Text, OptionalJson, OptionalBool>(
        args, "harness_inject", "sessionId", "runId", "messageId", "prompt", "images", "videoAttached");
    if (!a) return command_error(a.error());
    auto& [session, run, message, prompt, images, video] = *a;
    const TurnInput turn{session, run, prompt, images, video};
    return null_result(send_harness_command(*harness_state(app), build_inject_command(turn, message)));
  });
}

void register_answer_commands(CommandRegistry& registry) {
  // The generation is optional here; when absent it reaches the sidecar as null, so the command
  // keeps the same keys.
  registry.define_blocking("harness_answer", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = decode_arguments<Text, Text, Text, OptionalU64>(args, "harness_answer", "sessionId", "requestId",
                                                             "answer", "generation");
    if (!a) return command_error(a.error());
    auto& [session, request, answer, generation] = *a;
    return null_result(send_answer(*harness_state(app), session, request, answer, generation));
  });
  // With a pendingQuestion this records a plan wait and sends no tool result; in that case output
  // and tools are decoded but not used.
  registry.define_blocking("harness_tool_result", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = decode_arguments<Text, Text, Json, OptionalJson, OptionalU64, OptionalJson>(
        args, "harness_tool_result", "sessionId", "requestId", "output", "tools", "generation", "pendingQuestion");
    if (!a) return command_error(a.error());
    auto& [session, request, output, tools, generation, question] = *a;
    // The braces fill ToolResultInput by position, so this order must follow the struct's fields:
    // output, then tools, then generation, then the question.
    return null_result(send_tool_result(*harness_state(app), {session, request, output, tools, generation, question}));
  });
  // Async because the reply may be awaited in several steps. The phase selects the path in
  // send_client_tool_result, and generation and claimEpoch are both required, unlike the optional
  // generation of harness_tool_result.
  registry.define_async("harness_client_tool_result", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto a = decode_arguments<Text, U64, Text, U64, Text, Json>(args, "harness_client_tool_result", "sessionId",
                                                               "generation", "requestId", "claimEpoch", "phase",
                                                               "output");
    if (!a) co_return command_error(a.error());
    auto& [session, generation, request, epoch, phase, output] = *a;
    // An owned copy of the values is moved into the coroutine, which takes its input by value and
    // so does not depend on the decoded tuple.
    ClientToolResultInput input{session, generation, request, epoch, phase, output};
    co_return null_result(co_await send_client_tool_result(app, *harness_state(app), std::move(input)));
  });
  // Needs no claimEpoch: session, generation and request identify what is given up. The host state
  // must agree before a command is sent.
  registry.define_blocking("harness_abandon_client_tool", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = decode_arguments<Text, U64, Text>(args, "harness_abandon_client_tool", "sessionId", "generation",
                                               "requestId");
    if (!a) return command_error(a.error());
    auto& [session, generation, request] = *a;
    return null_result(abandon_client_tool(*harness_state(app), session, generation, request));
  });
  registry.define_blocking("harness_control_result", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = decode_arguments<Text, U64, Text, Json>(args, "harness_control_result", "sessionId", "generation",
                                                     "controlId", "output");
    if (!a) return command_error(a.error());
    auto& [session, generation, control, output] = *a;
    // For host.control.result, validate_harness_command checks the session ID but not controlId,
    // so a bad control ID has to be stopped here, before anything is written.
    if (auto valid = check_control_id(control); !valid) return command_error(valid.error());
    return null_result(send_control_result(*harness_state(app), session, generation, control, output));
  });
  // The account and content are both plain text and sit side by side, so a swapped pair would
  // compile. The expected text is optional and is handed on as an empty optional when absent.
  registry.define_async("harness_commit_dock", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto a = decode_arguments<Text, U64, Text, U64, Text, Text, OptionalText, Json>(
        args, "harness_commit_dock", "sessionId", "generation", "requestId", "claimEpoch", "accountId", "content",
        "expected", "output");
    if (!a) co_return command_error(a.error());
    auto& [session, generation, request, epoch, account, content, expected, output] = *a;
    DockCommitInput input{session, generation, request, epoch, account, content, expected, output};
    // Uses to_command_result, not null_result, so that a value produced by the commit reaches the
    // page.
    co_return to_command_result(co_await commit_dock_and_reply(app, *harness_state(app), std::move(input)));
  });
}

// These handlers work on the host state under its lock and send no harness command. They are
// therefore registered as sync, and validate_harness_command does not run for them.
void register_client_request_commands(CommandRegistry& registry) {
  registry.define_sync("harness_claim_client_tool", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = decode_arguments<Text, U64, Text, Text>(args, "harness_claim_client_tool", "sessionId", "generation",
                                                     "requestId", "clientInstanceId");
    if (!a) return command_error(a.error());
    auto& [session, generation, request, instance] = *a;
    // All three IDs are checked before the host lock is taken, so a malformed one does not reach
    // the host state.
    if (!is_valid_harness_id(session) || !is_valid_harness_id(request) || !is_valid_harness_id(instance)) {
      return command_error("Invalid harness client request");
    }
    return to_command_result(with_host_locked(*harness_state(app), [&](HarnessHost& host) {
      return claim_client_request(host, session, generation, request, instance);
    }));
  });
  // Passes the claimEpoch along with the request, so the host can tell which claim is beginning.
  // There is no value to return, so success is null.
  registry.define_sync("harness_begin_client_tool", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = decode_arguments<Text, U64, Text, U64>(args, "harness_begin_client_tool", "sessionId", "generation",
                                                    "requestId", "claimEpoch");
    if (!a) return command_error(a.error());
    auto& [session, generation, request, epoch] = *a;
    return null_result(with_host_locked(*harness_state(app), [&](HarnessHost& host) {
      return begin_client_request(host, session, generation, request, epoch);
    }));
  });
  // Works in two steps: the host records the progress under its lock, then the event it returns is
  // emitted after the lock is released. The page's own event is not emitted directly, and a
  // failure to emit is reported to the caller although the progress is already recorded.
  registry.define_sync("harness_client_tool_progress", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = decode_arguments<Text, U64, Text, U64, Json>(args, "harness_client_tool_progress", "sessionId",
                                                          "generation", "requestId", "claimEpoch", "event");
    if (!a) return command_error(a.error());
    auto& [session, generation, request, epoch, event] = *a;
    auto appended = with_host_locked(*harness_state(app), [&](HarnessHost& host) {
      return record_client_tool_progress(host, session, generation, request, epoch, event);
    });
    if (!appended) return command_error(std::move(appended.error()));
    return null_result(app.emit_app_event(kHarnessEventName, *appended));
  });
  // Hands the presentation to the host under the lock and emits nothing itself; success is null.
  registry.define_sync("harness_approval_presentation", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = decode_arguments<Text, U64, Text, U64, Json>(args, "harness_approval_presentation", "sessionId",
                                                          "generation", "requestId", "claimEpoch", "presentation");
    if (!a) return command_error(a.error());
    auto& [session, generation, request, epoch, presentation] = *a;
    return null_result(with_host_locked(*harness_state(app), [&](HarnessHost& host) {
      return present_plan_approval(host, session, generation, request, epoch, presentation);
    }));
  });
  registry.define_sync("harness_snapshot", [](AppHandle& app, const Json& args) -> CommandResult {
    auto session = decode_argument<Text>(args, "harness_snapshot", "sessionId");
    if (!session) return command_error(session.error());
    if (!is_valid_harness_id(*session)) return command_error("Invalid harness session ID");
    auto snapshot =
        with_host_locked(*harness_state(app), [&](HarnessHost& host) { return build_host_snapshot(host, *session); });
    // A malformed ID is an error, but a valid ID for which the host has no snapshot gives null, so
    // the page must be ready for both.
    return snapshot ? *snapshot : Json();
  });
}

}  // namespace

void register_harness_commands(CommandRegistry& registry) {
  // Cancels by localRunId in the global run registry, without going through the supervisor or the
  // sidecar, which is why the app handle is unnamed.
  registry.define_async("cancel_agent_run", [](AppHandle, Json args) -> asio::awaitable<CommandResult> {
    auto id = records::decode_argument<std::string>(args, "cancel_agent_run", "localRunId");
    if (!id) co_return command_error(std::move(id.error()));
    co_return to_command_result(cancel_agent_run(global_run_registry(), *id));
  });
  // Ignores its arguments. The handle can be moved because the coroutine owns it and does not use
  // it again.
  registry.define_async("harness_warmup", [](AppHandle app, Json) -> asio::awaitable<CommandResult> {
    co_return to_command_result(co_await start_harness_sidecar(std::move(app), std::nullopt));
  });
  // Takes no arguments and has no failure path of its own; it converts the supervisor's current
  // status to JSON.
  registry.define_sync("harness_status", [](AppHandle& app, const Json&) -> CommandResult {
    return harness_status_json(harness_status(*harness_state(app)));
  });
  // The remaining commands are registered in three groups: those that drive a session, those that
  // answer the agent, and those that work on client requests in the host state.
  register_session_commands(registry);
  register_answer_commands(registry);
  register_client_request_commands(registry);
}

}  // namespace kiv
