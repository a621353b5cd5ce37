/*
 * Builds the session and turn commands, and carries a session start through its steps. The start
 * fills the folder paths into the config, validates the command built from it, records the
 * optional timing and the trace folder, starts the sidecar and only then sends the command. A
 * refusal at one step ends the start, and the failures after the timing was recorded take it back
 * out. The builders for prepare, turn and inject only return JSON; sending is left to the caller.
 */
#include "harness/session_commands.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/blocking_pool.hpp"
#include "base/json_members.hpp"
#include "files/app_services.hpp"
#include "files/project_paths.hpp"
#include "harness/command_writer.hpp"
#include "harness/prepared_commands.hpp"
#include "harness/sidecar_process.hpp"
#include "harness/session_trace_files.hpp"
#include "platform/os_error.hpp"

namespace kiv {

namespace {

void forget_start_timing(SidecarSupervisor& state, const std::string& session_id) {
  std::lock_guard lock(state.start_timings_mutex);
  state.start_timings.erase(session_id);
}

// Shared by turn.send and turn.inject. Missing or null images become an empty array and a missing
// video flag becomes false, so neither member is absent or null.
Json turn_command(const TurnInput& turn, std::string_view type) {
  return Json{{"images", turn.images && !turn.images->is_null() ? *turn.images : Json::array()},
              {"prompt", turn.prompt},
              {"runId", turn.run_id},
              {"sessionId", turn.session_id},
              {"type", type},
              {"videoAttached", turn.video_attached.value_or(false)}};
}

}  // namespace

std::optional<StartTiming> start_timing_for(const Json& config, std::chrono::steady_clock::time_point started) {
  const Json* perf = json_member(config, "perfBaseline");
  const char* env = std::getenv("KIV_PERF_BASELINE");
  // Either switch is enough: a perfBaseline of false does not turn off the environment's "1".
  const bool on = (perf && perf->is_boolean() && perf->get<bool>()) || (env && std::string_view(env) == "1");
  if (!on) return std::nullopt;
  return StartTiming{started, json_unsigned_member(config, "perfStartedAtMs")};
}

asio::awaitable<std::expected<void, std::string>> start_harness_session(AppHandle app, SidecarSupervisor& state,
                                                                        Json config) {
  using Failure = std::unexpected<std::string>;
  if (!config.is_object()) co_return Failure("Invalid harness config");
  // Taken before the folder work, so the timing includes it.
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::string> account = optional_text_member(config, "accountId");
  if (auto refreshed = co_await refresh_active_ae_project(app); !refreshed) co_return refreshed;
  auto paths = flatten_pool_result(co_await run_on_blocking_pool(app.blocking_pool(),
                                                     [&] { return ensure_kiv_files_layout(app, account); }));
  if (!paths) co_return Failure(std::move(paths.error()));
  auto paths_json = serialize_kiv_files_paths_value(*paths);
  if (!paths_json) co_return Failure(std::move(paths_json.error()));
  // These replace whatever roots the caller's config held, and must be set before the command
  // copies the config.
  config["systemRoot"] = json_member_or_null(*paths_json, "systemRoot");
  config["projectRoot"] = json_member_or_null(*paths_json, "projectRoot");
  const std::string* project_root = json_text_member(*paths_json, "projectRoot");
  if (!project_root) co_return Failure("Missing project root");
  std::error_code error;
  std::filesystem::create_directories(*project_root, error);
  if (error) co_return Failure(os_error_text(error));

  Json command = {{"type", "session.start"}, {"config", config}};
  // Checked before the timing, trace folder and sidecar are touched, so a refused config leaves
  // all three as they were.
  if (auto refusal = validate_harness_command(command)) co_return Failure(std::move(*refusal));
  const std::string session_id = text_member_or_empty(config, "sessionId");
  // A second start of the same session overwrites the earlier timing. The lock ends with this
  // block and is not held across a co_await.
  if (auto timing = start_timing_for(config, started)) {
    std::lock_guard lock(state.start_timings_mutex);
    state.start_timings.insert_or_assign(session_id, *timing);
  }
  auto traces = trace_cache_dir();
  {
    std::lock_guard host(state.host_mutex);
    // Failing to get a trace folder does not stop the start; it clears the folder stored earlier.
    state.host.trace_dir = traces ? std::optional(*traces) : std::nullopt;
  }
  auto sidecar = co_await start_harness_sidecar(app, optional_text_member(config, "sessionToken"));
  if (!sidecar) {
    forget_start_timing(state, session_id);
    co_return Failure(std::move(sidecar.error()));
  }
  auto sent = co_await send_prepared_harness_command(app, std::move(command));
  if (!sent) {
    forget_start_timing(state, session_id);
    co_return Failure(std::move(sent.error()));
  }
  co_return std::expected<void, std::string>{};
}

Json build_prepare_command(const std::string& session_id, const std::optional<std::string>& session_token) {
  Json command = {{"sessionId", session_id}, {"type", "session.prepare"}};
  // Without a token the member is left out, not sent as null.
  if (session_token) command["sessionToken"] = *session_token;
  return command;
}

Json build_turn_send_command(const TurnInput& turn, const std::string& model) {
  Json command = turn_command(turn, "turn.send");
  command["model"] = model;
  return command;
}

Json build_inject_command(const TurnInput& turn, const std::string& message_id) {
  Json command = turn_command(turn, "turn.inject");
  command["messageId"] = message_id;
  return command;
}

}  // namespace kiv
