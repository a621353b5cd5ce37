/*
 * Routes one host request to the code that can answer it: billing registration is picked out
 * first, and the rest go by the payload's target to a runtime call, a server media job or the core
 * tools, where memory and craft tools branch off by name. A request must parse and its run must be
 * registered before a route starts, so a run that is already cancelled is answered without
 * starting work. The runtime and core routes share the per-session counters in run_projects, which
 * are bumped when a session's project folder may have changed. Media jobs turn their errors into a
 * normal answer, while other routes can end in an error text.
 */
#include "harness/host_request_execution.hpp"

#include <array>
#include <algorithm>

#include "agent/agent_tool_services.hpp"
#include "agent/model_visible_tool.hpp"
#include "base/json_members.hpp"
#include "base/time.hpp"
#include "files/app_services.hpp"
#include "files/memory_tool.hpp"
#include "harness/billing_registration.hpp"
#include "harness/craft_requests.hpp"
#include "harness/host_execution_request.hpp"
#include "harness/host_ingest.hpp"
#include "harness/run_project_cache.hpp"
#include "harness/sidecar_supervisor.hpp"
#include "media/host_media_message.hpp"
#include "runtime/server_tool_race.hpp"

namespace kiv {
namespace {

// For these tools the project folder is resolved before the call and a path refusal gets a second
// look. Core tools outside the list run with no folder, and their first answer is final.
constexpr std::array<std::string_view, 4> kPathUsingCoreTools = {"view_frames", "copy_files", "compose_image",
                                                                "kiv_run_skill"};

std::string session_id_or_empty(const Json& event) {
  const std::string* session_id = json_text_member(event, "sessionId");
  return session_id ? *session_id : std::string();
}

std::optional<std::string> text_or_none(const Json& object, std::string_view key) {
  const std::string* text = json_text_member(object, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Strict on purpose of the counter: a missing result, a missing ok or a non-boolean ok counts as
// not ok. The type test has to come before get<bool>(), which throws on another type.
bool result_is_ok(const Json& answer) {
  const Json* result = json_member(answer, "result");
  const Json* ok = result ? json_member(*result, "ok") : nullptr;
  return ok && ok->is_boolean() && ok->get<bool>();
}

// The code may sit at the top of the answer or inside its result, so
// {"result":{"error":{"code":"PATH_OUTSIDE_ALLOWED_ROOTS"}}} counts just like the same error
// without the result around it.
bool refuses_path_outside_roots(const Json& answer) {
  const auto code_is = [](const Json& value) {
    const Json* error = json_member(value, "error");
    const std::string* code = error ? json_text_member(*error, "code") : nullptr;
    return code && *code == "PATH_OUTSIDE_ALLOWED_ROOTS";
  };
  const Json* result = json_member(answer, "result");
  return code_is(answer) || (result && code_is(*result));
}

asio::awaitable<HostRequestOutcome> run_runtime_route(AppHandle app, const Json& event,
                                                      ExecuteMcpAgentToolRequest request) {
  // Must be read before the request is moved into the call, since toolName can't be relied on
  // afterwards.
  const bool changes_project = is_project_changing_tool(request.toolName);
  auto calling = call_model_visible_tool(app, std::move(request));
  auto answer = co_await std::move(calling);
  // A failed call, or one that answers without ok true, leaves the session's project counter as it
  // was.
  if (answer && changes_project && result_is_ok(*answer)) {
    bump_project_counter(harness_state(app)->run_projects, session_id_or_empty(event));
  }
  co_return answer;
}

asio::awaitable<HostRequestOutcome> run_memory_route(AppHandle app, const Json& config,
                                                     const ExecuteMcpAgentToolRequest& request) {
  const std::string* account = json_text_member(config, "accountId");
  // Without an account id in the config the memory goes under the fixed account "__local__".
  // Arguments that are absent or not text are passed on as none rather than as empty text.
  RememberRequest remember{account ? *account : std::string("__local__"), text_or_none(request.arguments, "text"),
                           text_or_none(request.arguments, "scope"), text_or_none(request.arguments, "replaces")};
  auto remembering = remember_memory(app, std::move(remember));
  co_return co_await std::move(remembering);
}

asio::awaitable<HostRequestOutcome> call_core_tool(AppHandle app, const ExecuteMcpAgentToolRequest& request,
                                                   std::optional<std::string> project_folder) {
  const auto services = agent_tool_services(app);
  // Calling an empty std::function throws, so a service that was not installed is turned into an
  // error text here.
  if (!services->run_core_tool) co_return std::unexpected(service_not_implemented("run_core_tool"));
  CoreToolCall call{request.toolUseId,  request.toolName,       request.arguments,
                    request.localRunId, request.idempotencyKey, std::move(project_folder)};
  auto running = services->run_core_tool(app, std::move(call));
  co_return co_await std::move(running);
}

asio::awaitable<HostRequestOutcome> run_core_route(AppHandle app, const Json& event,
                                                   const ExecuteMcpAgentToolRequest& request) {
  const bool uses_paths =
      std::ranges::find(kPathUsingCoreTools, request.toolName) != kPathUsingCoreTools.end();
  std::optional<std::string> folder;
  if (uses_paths) {
    auto resolving = resolve_run_project(app, event);
    auto resolved = co_await std::move(resolving);
    // A folder that can't be resolved ends the request before the tool has run at all.
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    folder = std::move(*resolved);
  }
  auto first_call = call_core_tool(app, request, folder);
  auto first = co_await std::move(first_call);
  // The first answer stands when the call failed outright, when the tool uses no paths, or when
  // the refusal was for another reason. What follows handles only paths outside the allowed roots.
  if (!first || !uses_paths || !refuses_path_outside_roots(*first)) co_return first;
  // The project may have moved since it was read: read it again, and let a frame view
  // try once more in the new folder.
  bump_project_counter(harness_state(app)->run_projects, session_id_or_empty(event));
  auto resolving = resolve_run_project(app, event);
  auto resolved = co_await std::move(resolving);
  // If the folder can't be read again, this error replaces the tool's own refusal.
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  // The other path-using tools return their first refusal even though the folder was read again. A
  // frame view gets one more call, and that second answer is returned whatever it says, so there
  // is no loop.
  if (request.toolName != "view_frames") co_return first;
  auto second_call = call_core_tool(app, request, std::move(*resolved));
  co_return co_await std::move(second_call);
}

// Milliseconds left before the sidecar's deadline, less the margin; 0 when the deadline is
// not a non-negative integer or too close. A request without a deadline has the one the
// host gives every host request that comes without.
std::uint64_t media_budget_ms(const Json& payload, std::chrono::milliseconds margin) {
  const std::uint64_t now = unix_millis_now();
  const Json* deadline_member = json_member(payload, "deadlineAt");
  const auto deadline = deadline_member ? json_unsigned_value(*deadline_member) : now + kHostRequestDeadlineMs;
  if (!deadline) return 0;
  // The values are unsigned, so a deadline already past must be caught before subtracting or the
  // difference would wrap to a huge budget.
  const std::uint64_t remaining = *deadline > now ? *deadline - now : 0;
  const auto margin_ms = static_cast<std::uint64_t>(margin.count());
  // With 5000 ms remaining and a margin of 2000 the budget is 3000; with 1500 remaining it is 0,
  // and the caller then starts no job.
  return remaining < margin_ms ? 0 : remaining - margin_ms;
}

// Races the media job against cancellation and the remaining budget, then brings every ending into
// one shape: an object whose hostMedia is an object with a jobId member, null if no id is known.
asio::awaitable<HostRequestOutcome> run_media_route(AppHandle app, const Json& event, const Json& config,
                                                    const ExecuteMcpAgentToolRequest& request) {
  const RunRegistration job_run = global_run_registry().register_run(request.localRunId, RunKind::CoreTool);
  const auto services = agent_tool_services(app);
  const std::uint64_t budget = media_budget_ms(json_member_or_null(event, "payload"), services->timing.media_deadline_margin);
  // Shared with the job, so the job id and kind can still be read here after the race ended
  // without the job's own result.
  const auto snapshot = std::make_shared<MediaJobSnapshot>();

  std::expected<Json, std::string> outcome;
  if (job_run.is_cancelled()) {
    outcome = host_media_message("cancelled", nullptr);
  } else if (budget == 0) {
    job_run.flag()->cancel();
    outcome = host_media_message("timeout", nullptr);
  } else {
    // The lambda captures nothing and takes its values as parameters, because parameters are
    // copied into the coroutine frame while captures would vanish with the temporary lambda. The
    // job therefore doesn't depend on this function's references.
    auto job = [](AppHandle app, Json event, Json config, std::string tool_name, std::shared_ptr<RunCancelFlag> cancel,
                  std::shared_ptr<MediaJobSnapshot> snapshot,
                  std::shared_ptr<AgentToolServices> services) -> asio::awaitable<std::expected<Json, std::string>> {
      if (!services->run_media_generation_tool) co_return std::unexpected(service_not_implemented("run_media_generation_tool"));
      auto running = services->run_media_generation_tool(std::move(app), std::move(event), std::move(config),
                                                         std::move(tool_name), std::move(cancel), std::move(snapshot));
      co_return co_await std::move(running);
    }(app, event, config, request.toolName, job_run.flag(), snapshot, services);
    auto racing = select_server_tool_or_cancel(job_run.flag(), std::chrono::milliseconds(budget), std::move(job));
    auto raced = co_await std::move(racing);
    if (std::holds_alternative<ServerToolCancelled>(raced)) {
      outcome = host_media_message("cancelled", nullptr);
    } else if (std::holds_alternative<ServerToolDeadline>(raced)) {
      // The job holds this same flag, so cancelling it tells the job that its time has run out.
      job_run.flag()->cancel();
      outcome = host_media_message("timeout", nullptr);
    } else {
      outcome = std::move(std::get<2>(raced));
    }
  }
  // Cancelled, timed-out and finished jobs all come through here, as does a job that was never
  // started.
  settle_pending_ui_request(harness_state(app)->pending_ui_requests, event);
  const Json state = snapshot->copy();
  // A job's error text becomes hostMedia.backendError in a normal answer, so the request itself
  // doesn't fail and the reply keeps whatever kind the snapshot has.
  Json answer = outcome ? std::move(*outcome)
                        : Json{{"hostMedia", {{"backendError", media_request_error(outcome.error())},
                                              {"kind", json_member_or_null(state, "kind")}}}};
  // Indexing by name throws on a JSON array or text, so other shapes are replaced by an empty
  // object before hostMedia is set.
  if (!answer.is_object()) answer = Json::object();
  Json& host_media = answer["hostMedia"];
  if (!host_media.is_object()) host_media = Json::object();
  // An id in the job's answer wins; only a missing or null one is filled from the snapshot.
  if (!host_media.contains("jobId") || host_media["jobId"].is_null()) host_media["jobId"] = json_member_or_null(state, "jobId");
  co_return answer;
}

}  // namespace

asio::awaitable<HostRequestOutcome> execute_agent_host_request(AppHandle app, Json event, Json config) {
  // A copy, because kind and target point into it and must stay valid when the event itself is
  // moved.
  const Json payload = json_member_or_null(event, "payload");
  const std::string* type = json_text_member(event, "type");
  const std::string* kind = json_text_member(payload, "kind");
  if (type && *type == "host.control" && kind && *kind == "billing.register") {
    auto registering = register_billing_turn_for_harness(app, std::move(event), std::move(config));
    co_return co_await std::move(registering);
  }
  auto request = parse_host_execution_request(event);
  if (!request) co_return std::unexpected(std::move(request.error()));
  const RunRegistration run = global_run_registry().register_run(request->localRunId, RunKind::CoreTool, request->toolUseId);
  if (run.is_cancelled()) {
    // Returned as a value and not as an error, so the reply can say not_started, where a failure's
    // reply says the outcome is unknown. This check precedes the target check, so a cancelled run
    // with a bad target still reads as cancelled.
    co_return Json{{"error", {{"code", "TOOL_CANCELLED"}, {"message", "Run cancelled"}}},
                   {"execution", {{"outcome", "not_started"}}},
                   {"ok", false},
                   {"toolName", request->toolName}};
  }
  const std::string* target = json_text_member(payload, "target");
  if (!target) co_return std::unexpected(std::string(kInvalidHostTarget));
  if (*target == "runtime") {
    // The runtime route takes the request over by value. The others borrow it from this frame,
    // which stays alive until their await is done.
    auto route = run_runtime_route(app, event, std::move(*request));
    co_return co_await std::move(route);
  }
  if (*target == "server") {
    auto route = run_media_route(app, event, config, *request);
    co_return co_await std::move(route);
  }
  if (*target != "core") co_return std::unexpected(std::string(kInvalidHostTarget));
  if (request->toolName == "remember") {
    auto route = run_memory_route(app, config, *request);
    co_return co_await std::move(route);
  }
  if (request->toolName == "consult_craft" || request->toolName == "suggest_craft") {
    auto route = run_craft_tool_request(app, std::move(event), std::move(config));
    co_return co_await std::move(route);
  }
  auto route = run_core_route(app, event, *request);
  co_return co_await std::move(route);
}

void install_agent_host_executor(AppHandle& app) {
  app.manage(std::make_shared<HostRequestExecutor>(HostRequestExecutor{execute_agent_host_request}));
}

}  // namespace kiv
