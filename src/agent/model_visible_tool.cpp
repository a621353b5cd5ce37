#include "agent/model_visible_tool.hpp"

#include <array>
#include <chrono>
#include <algorithm>

#include "agent/agent_tool_services.hpp"
#include "app/blocking_pool.hpp"
#include "base/json_members.hpp"
#include "base/path_components.hpp"
#include "base/unicode.hpp"
#include "files/app_services.hpp"
#include "files/project_paths.hpp"
#include "runtime/ae_project_info.hpp"
#include "runtime/runtime_launcher.hpp"
#include "runtime/runtime_tool_answers.hpp"
#include "runtime/runtime_tool_call.hpp"
#include "runtime/runtime_tool_failure.hpp"
#include "runtime/runtime_tool_listing.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Tools given the project's read roots: the media reviews, and the tools that read files the
// model names (imports, footage replacement, textures) or write the frames they show, so the
// runtime holds every such path to the folders the desktop allows.
constexpr std::array<std::string_view, 9> kProjectTools = {
    "review_motion",   "analyze_audio",      "snapshot_sheet", "import_asset",  "import_generated_asset",
    "replace_footage", "add_texture_layers", "view_frames",    "snapshot_frame"};
constexpr std::array<std::string_view, 4> kProjectChangingTools = {"project_checkpoint", "reduce_project",
                                                                   "save_project", "open_project"};
constexpr auto kProjectReadTimeout = 4s;

bool is_ok(const Json& value) {
  const Json* ok = json_member(value, "ok");
  return ok && ok->is_boolean() && ok->get<bool>();
}

// The open project's context for a project tool: the project made the active one, and
// the folders the runtime may read. An error text ends the call before the tool runs.
asio::awaitable<std::expected<std::vector<std::string>, std::string>> project_tool_read_roots(
    AppHandle app, std::shared_ptr<RuntimeSidecar> sidecar) {
  RuntimeToolCall read{.tool_name = "get_project_info", .timeout = kProjectReadTimeout, .arguments = nullptr};
  auto read_call = call_runtime_tool(sidecar, std::move(read));
  const Json answer = co_await std::move(read_call);
  std::optional<std::string> project_folder;
  if (const Json* data = json_member(answer, "data"); data && is_ok(answer)) {
    if (const std::string* path = json_text_member(*data, "projectPath")) project_folder = parent_folder_text(*path);
  }
  // A read that failed for another reason than "no project open" (a render holding After
  // Effects past the time-out) leaves the active project as it is.
  if (auto project = project_value_from_answer(answer)) {
    auto tracking = track_active_project_path(app, std::move(*project));
    if (auto tracked = co_await std::move(tracking); !tracked) co_return std::unexpected(std::move(tracked.error()));
  }
  const auto services = agent_tool_services(app);
  if (!services->core_path_roots) co_return std::unexpected(service_not_implemented("core_path_roots"));
  co_return services->core_path_roots(app, project_folder);
}

// After "save_project": the per-user files follow the saved project, the page is told,
// and the outcome joins the result. Nothing to migrate leaves the result as it is.
asio::awaitable<void> migrate_after_save(AppHandle app, Json& result) {
  auto saved = saved_project_paths_from_result(result);
  if (saved && !*saved) co_return;
  auto migration = co_await run_on_blocking_pool(app.blocking_pool(), [&] {
    auto paths = migrate_saved_project_files(app, saved);
    if (!paths) return Json{{"error", std::move(paths.error())}, {"ok", false}};
    auto value = serialize_kiv_files_paths_value(*paths);
    if (!value) return Json{{"error", std::move(value.error())}, {"ok", false}};
    return Json{{"ok", true}, {"paths", std::move(*value)}};
  });
  Json event = migration ? std::move(*migration) : Json{{"error", std::move(migration.error())}, {"ok", false}};
  (void)app.emit_app_event(kProjectFilesMigratedEvent, event);
  if (result.is_object()) result["kivFilesMigration"] = std::move(event);
}

// Whether `name` is a tool only the desktop may call. The runtime's catalogue says which of
// its tools are internal, so it is listed first when none is kept (a listing answers from
// the kept one): no internal tool is callable before the first listing. The listing's error
// when the catalogue cannot be read.
asio::awaitable<std::expected<bool, std::string>> refused_as_internal(std::shared_ptr<RuntimeSidecar> sidecar,
                                                                      std::string name) {
  if (is_internal_runtime_tool_name(*sidecar, name)) co_return true;
  auto listing = list_runtime_tools(sidecar);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return is_internal_runtime_tool_name(**listed, name);
}

}  // namespace

std::string project_tool_key(std::string_view tool_name) {
  std::string_view name = trim_white_space(tool_name);
  while (name.starts_with("ae_")) name.remove_prefix(3);
  return std::string(name);
}

bool is_project_changing_tool(std::string_view tool_name) {
  return std::ranges::find(kProjectChangingTools, project_tool_key(tool_name)) != kProjectChangingTools.end();
}

asio::awaitable<std::expected<Json, std::string>> call_model_visible_tool(AppHandle app,
                                                                         ExecuteMcpAgentToolRequest request) {
  const std::string name(trim_white_space(request.toolName));
  const std::string key = project_tool_key(name);
  auto sidecar = managed_runtime_sidecar(app);
  auto internal_test = refused_as_internal(sidecar, name);
  const auto internal = co_await std::move(internal_test);
  if (!internal) {
    co_return runtime_tool_answer(name, runtime_unavailable_failure(name, internal.error(), kOutcomeNotStarted,
                                                                    std::chrono::steady_clock::now()));
  }
  if (*internal) {
    Json failure = build_runtime_tool_failure(name, "UNKNOWN_TOOL",
                                              name + " is an internal Kiv Runtime tool and cannot be called by the agent.",
                                              "Call a tool from the model-visible tools/list registry.", "fatal",
                                              kOutcomeNotStarted, std::chrono::steady_clock::now());
    co_return runtime_tool_answer(name, std::move(failure));
  }
  std::optional<std::vector<std::string>> read_roots;
  if (std::ranges::find(kProjectTools, key) != kProjectTools.end()) {
    auto context = project_tool_read_roots(app, sidecar);
    auto roots = co_await std::move(context);
    if (!roots) co_return std::unexpected(std::move(roots.error()));
    read_roots = std::move(*roots);
  }
  RuntimeToolCall call{.tool_name = name,
                       .tool_use_id = std::move(request.toolUseId),
                       .read_roots = std::move(read_roots),
                       .idempotency_key = std::move(request.idempotencyKey),
                       .run_id = std::move(request.localRunId),
                       .timeout = timeout_from_seconds(request.timeoutSeconds),
                       .arguments = std::move(request.arguments)};
  auto runtime_call = call_runtime_tool(sidecar, std::move(call));
  Json result = co_await std::move(runtime_call);
  if (key == "save_project") {
    auto migration = migrate_after_save(app, result);
    co_await std::move(migration);
  }
  co_return runtime_tool_answer(name, std::move(result));
}

}  // namespace kiv
