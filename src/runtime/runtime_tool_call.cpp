/*
 * Carries one tool call from its first checks to a single JSON value. call_runtime_tool refuses
 * bad input, registers the call, waits for a ready client, writes the request through
 * send_within_deadline, and then races the answer against a deadline and the run's cancel flag. On
 * giving up it notifies the runtime, allows a grace period for a late answer, and then drops the
 * pending request. Failures before the write report not_started; once the line may have left, a
 * missing answer reports unknown. One request id ties the write, the cancel notice and the removal
 * together.
 */
#include "runtime/runtime_tool_call.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app/coroutine_spawn.hpp"
#include "base/harness_id.hpp"
#include "base/unicode.hpp"
#include "runtime/mcp_wire.hpp"
#include "runtime/runtime_tool_failure.hpp"

namespace kiv {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kReasonCancelled = "cancelled by user";
constexpr std::string_view kReasonDeadline = "desktop deadline exceeded";

// The cast drops the part below a millisecond: 1,999,999 ns gives 1. A span must not be negative,
// since the result is unsigned.
std::uint64_t whole_ms(std::chrono::nanoseconds span) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// Absent, empty and all-blank text all come back as none, so callers test one condition; " k1 "
// comes back as "k1".
std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed(trim_white_space(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Json cancelled_not_started(const std::string& name, ToolCallStart start) {
  return build_runtime_tool_failure(name, "CANCELLED_NOT_STARTED",
                                    "The run was cancelled; this tool call was not sent to After Effects.",
                                    "Nothing changed. Start a new request if the user wants to continue.", "recoverable",
                                    kOutcomeNotStarted, start);
}

// Sorts what the receiver yielded: no value means the runtime stopped, Json is a tool result, and
// an McpError is either an RPC rejection or plain transport text. Both the missing answer and the
// transport text report an unknown outcome, because the request had already been written by then.
Json answer_value(const std::string& name, const std::optional<McpAnswer>& answer, ToolCallStart start) {
  if (!answer) return runtime_unavailable_failure(name, "Kiv Runtime stopped before answering.", kOutcomeUnknown, start);
  if (const auto* result = std::get_if<Json>(&*answer)) return map_runtime_tool_result(name, *result, start);
  const auto& error = std::get<McpError>(*answer);
  if (const auto* rpc = error.rpc()) return map_runtime_rpc_error(name, rpc->code, rpc->message, rpc->data, start);
  return runtime_unavailable_failure(name, std::get<std::string>(error.value), kOutcomeUnknown, start);
}

// Which side ended the wait for an answer. It picks the reason sent to the runtime, the length of
// the grace and the final failure.
enum class GaveUp { Deadline, Cancelled };

// Counts the bytes the serializer writes without keeping them.
class ByteCounter final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count; }
  void write_characters(const char*, std::size_t length) override { count += length; }
  std::size_t count = 0;
};

std::size_t compact_json_bytes(const Json& value) {
  auto counter = std::make_shared<ByteCounter>();
  // The replace handler substitutes invalid UTF-8, where the strict one would throw. The dump is
  // neither indented nor escaped to ASCII, so {"a":1} counts 7 and a two-byte character counts 2.
  nlohmann::detail::serializer<Json> serializer(counter, ' ', Json::error_handler_t::replace);
  serializer.dump(value, false, false, 0);
  return counter->count;
}

using SendResult = std::expected<AnswerReceiver, McpError>;
using SendChannel = asio::experimental::concurrent_channel<void(asio::error_code, std::optional<SendResult>)>;

// The request's write, apart from the call that waits for it: a runtime that stopped
// reading leaves it waiting until that runtime is ended.
asio::awaitable<void> forward_send(std::shared_ptr<McpClient> client, std::uint64_t id, Json params,
                                   std::shared_ptr<SendChannel> done) {
  const std::string method = "tools/call";
  auto sending = send_runtime_request(*client, method, id, std::move(params));
  auto sent = co_await std::move(sending);
  // try_send does not wait, so this coroutine can finish even when its caller has already
  // returned; the shared pointer keeps the channel alive until then.
  done->try_send(asio::error_code{}, std::optional<SendResult>(std::move(sent)));
}

// Writes the request. A write still waiting after `span` (the pipe is full) has the runtime
// checked: one that answers is only slow to read and the write goes on; one that does not is
// ended and restarted, and the call ends with none (whether the whole line got through is
// not known).
asio::awaitable<std::optional<SendResult>> send_within_deadline(std::shared_ptr<RuntimeSidecar> sidecar,
                                                                std::shared_ptr<McpClient> client, std::uint64_t id,
                                                                Json params, std::chrono::nanoseconds span) {
  // Room for one result lets the writer deliver between two receives, for instance during a health
  // check; the next round then picks it up.
  auto done = std::make_shared<SendChannel>(client->executor, 1);
  spawn_coroutine(client->executor, forward_send(client, id, std::move(params), done),
                  log_escaped_exception("a Kiv Runtime tool call's write"));
  // Each round starts a new bound for the same write, and nothing is sent twice. With a span of 30
  // s and a slow but answering runtime, checks follow after 30 s and again 30 s after the first
  // check ends.
  for (;;) {
    asio::steady_timer bound(client->executor);
    bound.expires_after(span);
    auto write_wait = done->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    auto bound_wait = bound.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The operator cancels the loser. as_tuple turns errors into values, so the timer's completion
    // counts as a win and does not throw.
    auto race = std::move(write_wait) || std::move(bound_wait);
    auto raced = co_await std::move(race);
    if (raced.index() == 0) {
      auto [error, result] = std::move(std::get<0>(raced));
      if (error || !result) co_return SendResult(std::unexpected(McpError::text(std::string(kRuntimeDroppedRequest))));
      co_return std::move(result);
    }
    auto checking = check_runtime_health(sidecar, client);
    // Leaving here does not stop forward_send; it holds its own references to the client and the
    // channel.
    if (co_await std::move(checking) != RuntimeHealth::Answering) co_return std::nullopt;
  }
}

// The failure of a call whose arguments are longer than kMaxRuntimeToolArgumentBytes, or
// none when they fit. Nothing of such a call is sent.
std::optional<Json> oversized_runtime_arguments_failure(const std::string& tool_name, const Json& arguments) {
  // The limit itself is allowed: 1,048,576 bytes pass and 1,048,577 are refused. Measuring the
  // serialized form counts quotes, escapes and separators too.
  const std::size_t bytes = compact_json_bytes(arguments);
  if (bytes <= kMaxRuntimeToolArgumentBytes) return std::nullopt;
  return build_runtime_tool_failure(
      tool_name, "INVALID_TOOL_ARGUMENTS",
      "The arguments are " + std::to_string(bytes) + " bytes of JSON, more than the " +
          std::to_string(kMaxRuntimeToolArgumentBytes) + " bytes one call may send to Kiv Runtime; nothing was sent.",
      "Split the work into smaller calls: fewer operations in one batch_ops, shorter texts or scripts.", "recoverable",
      kOutcomeNotStarted, std::chrono::steady_clock::now(),
      Json{{"argumentBytes", bytes}, {"limitBytes", kMaxRuntimeToolArgumentBytes}});
}

}  // namespace

std::chrono::nanoseconds default_runtime_tool_timeout(std::string_view tool_name) {
  if (tool_name == "execute_raw_jsx") return std::chrono::seconds{60};
  if (tool_name == "analyze_audio") return std::chrono::seconds{150};
  if (tool_name == "render_comp") return std::chrono::seconds{600};
  return std::chrono::seconds{30};
}

// Members that do not apply are left out and not sent as null. A time-out of 1.5 s becomes 1500,
// but a default time-out is not mentioned. Blank keys and run ids are dropped, as is a tool use id
// that fails is_valid_harness_id, while a present but empty list of read roots is still sent as
// [].
Json runtime_tool_call_meta(const RuntimeToolCall& call) {
  Json meta = Json::object();
  if (call.read_roots) meta["kiv/readRoots"] = *call.read_roots;
  if (call.timeout) meta["kiv/timeoutMs"] = whole_ms(*call.timeout);
  if (auto key = trimmed_nonempty(call.idempotency_key)) meta["kiv/idempotencyKey"] = *key;
  if (auto run = trimmed_nonempty(call.run_id)) meta["kiv/runId"] = *run;
  if (call.tool_use_id && is_valid_harness_id(*call.tool_use_id)) meta["kiv/toolUseId"] = *call.tool_use_id;
  return meta;
}

asio::awaitable<Json> call_runtime_tool(std::shared_ptr<RuntimeSidecar> sidecar, RuntimeToolCall call,
                                        RunRegistry& registry) {
  // Taken before any waiting, so durationMs in a failure includes the time spent on readiness and
  // on the write.
  const ToolCallStart start = std::chrono::steady_clock::now();
  const std::string name(trim_white_space(call.tool_name));
  if (name.empty()) {
    co_return build_runtime_tool_failure("", "INVALID_TOOL_ARGUMENTS", "The tool name is empty.",
                                         "Call a tool from the tools/list registry.", "fatal", kOutcomeNotStarted, start);
  }
  // Checked before registration, so an oversized call neither enters the registry nor waits for
  // the runtime.
  if (auto oversized = oversized_runtime_arguments_failure(name, call.arguments)) co_return std::move(*oversized);
  // Stays in scope until the coroutine returns; its flag serves both the readiness wait and the
  // race for the answer.
  const RunRegistration registration = registry.register_run(call.run_id, RunKind::RuntimeCall, call.tool_use_id);
  if (registration.is_cancelled()) co_return cancelled_not_started(name, start);

  const auto timeout = call.timeout.value_or(default_runtime_tool_timeout(name));
  // The desktop waits longer than the tool's own time-out by the configured grace, which gives the
  // runtime room to report its own time-out first.
  const auto deadline_span = timeout + sidecar->config.deadline_grace;
  // Readiness has its own cap, so a call with a long time-out, such as 600 s for render_comp, need
  // not wait that long for a runtime that is not up.
  const auto ready_bound = std::min(deadline_span, sidecar->config.tool_ready_wait_cap);
  auto waiting = wait_runtime_ready(sidecar, ready_bound, registration.flag());
  auto readiness = co_await std::move(waiting);
  if (std::holds_alternative<RuntimeWaitCancelled>(readiness)) co_return cancelled_not_started(name, start);
  if (const auto* failure = std::get_if<std::string>(&readiness)) {
    co_return runtime_unavailable_failure(name, *failure, kOutcomeNotStarted, start);
  }
  auto client = std::get<std::shared_ptr<McpClient>>(std::move(readiness));

  // Null arguments are sent as an empty object. This moves the arguments out of the call; the
  // metadata built next reads just its other members.
  Json params{{"arguments", call.arguments.is_null() ? Json::object() : std::move(call.arguments)}, {"name", name}};
  if (Json meta = runtime_tool_call_meta(call); !meta.empty()) params["_meta"] = std::move(meta);
  const std::uint64_t id = client->next_id.fetch_add(1);
  auto sending = send_within_deadline(sidecar, client, id, std::move(params), deadline_span);
  auto written = co_await std::move(sending);
  // None means the write stalled and the health check failed. Part or all of the line may have
  // been read, hence the unknown outcome.
  if (!written) {
    co_return runtime_unavailable_failure(name, std::string(kRuntimeStoppedAnswering), kOutcomeUnknown, start);
  }
  auto sent = std::move(*written);
  if (!sent) co_return runtime_unavailable_failure(name, runtime_client_error_text(sent.error()), kOutcomeNotStarted, start);
  auto& receiver = *sent;

  asio::steady_timer deadline(client->executor);
  // The clock starts after the write, so time spent on readiness or a full pipe does not shorten
  // the wait for the answer.
  deadline.expires_after(deadline_span);
  auto answer_wait = receiver.receive();
  auto deadline_wait = deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto cancel_wait = wait_for_run_cancel(registration.flag());
  // The operand order fixes the indexes read below: 0 is the answer, 1 the deadline, 2 the
  // cancellation.
  auto race = std::move(answer_wait) || std::move(deadline_wait) || std::move(cancel_wait);
  auto raced = co_await std::move(race);
  if (raced.index() == 0) co_return answer_value(name, std::get<0>(raced), start);

  const GaveUp gave_up = raced.index() == 1 ? GaveUp::Deadline : GaveUp::Cancelled;
  // requestId must be the id used for the write, as it is how the runtime finds the call to stop.
  Json notice{{"reason", gave_up == GaveUp::Deadline ? kReasonDeadline : kReasonCancelled}, {"requestId", id}};
  const std::string cancelled_method = "notifications/cancelled";
  auto noticing = send_runtime_notification(*client, cancelled_method, std::move(notice));
  co_await std::move(noticing);

  // The runtime may still finish or confirm the cancellation after the notice. An answer within
  // this grace is returned as it is, which tells the user more than an unknown outcome.
  asio::steady_timer grace(client->executor);
  grace.expires_after(gave_up == GaveUp::Deadline ? sidecar->config.deadline_cancel_grace
                                                  : sidecar->config.user_cancel_grace);
  auto late_answer = receiver.receive();
  auto grace_wait = grace.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto grace_race = std::move(late_answer) || std::move(grace_wait);
  auto late = co_await std::move(grace_race);
  if (late.index() == 0) co_return answer_value(name, std::get<0>(late), start);
  // The answer is looked at before the timer: one that arrived as the grace ended counts.
  if (auto arrived = receiver.try_receive()) co_return answer_value(name, *arrived, start);
  // Comes after the last look at the receiver, because from here on this call no longer wants an
  // answer for the id.
  remove_pending_runtime_request(*client, id);
  // A user's cancellation ends here without a health check, so it cannot lead to a restart from
  // this point.
  if (gave_up == GaveUp::Cancelled) {
    co_return build_runtime_tool_failure(name, "CANCELLED",
                                         "The tool call was cancelled before Kiv Runtime confirmed its outcome.",
                                         kReadStateBeforeRetry, "unknown_outcome", kOutcomeUnknown, start);
  }
  // A runtime that is only slow still answers a health call; one that stopped reading is
  // ended and started again, and the failure says so.
  auto checking = check_runtime_health(sidecar, client);
  const RuntimeHealth health = co_await std::move(checking);
  // Reports the whole span waited, not the tool's time-out: 30 s with a grace of 5 s would read
  // 35000.
  const auto deadline_ms = whole_ms(deadline_span);
  std::string message = "Kiv Runtime did not answer within " + std::to_string(deadline_ms) + " ms.";
  Json details{{"deadlineMs", deadline_ms}, {"source", "kiv-desktop"}};
  if (health == RuntimeHealth::Restarted) {
    message += " " + std::string(kRuntimeStoppedAnswering);
    details["runtimeRestarted"] = true;
  }
  co_return build_runtime_tool_failure(name, "AE_OUTCOME_UNKNOWN", message, kReadStateBeforeRetry, "unknown_outcome",
                                       kOutcomeUnknown, start, std::move(details));
}

}  // namespace kiv
