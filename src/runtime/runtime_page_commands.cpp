/*
 * Answers the page's questions about the runtime as JSON. Each command takes the shared sidecar
 * from the app's managed state, awaits a status, a tool listing or a tool call on it, and shapes
 * the outcome for the page. The probe reports failure inside its envelope, while the catalogue,
 * layers and snapshot commands return error text instead. The two listing paths share one
 * catalogue mapping, and the reference reads share one call helper that settles the timeout.
 */
#include "runtime/runtime_page_commands.hpp"

#include <array>

#include "base/json_members.hpp"
#include "base/unicode.hpp"
#include "platform/private_files.hpp"
#include "platform/verbatim_path.hpp"
#include "runtime/ae_probe_report.hpp"
#include "runtime/cep_panel_files.hpp"
#include "runtime/node_executable.hpp"
#include "runtime/runtime_catalog_collect.hpp"
#include "runtime/runtime_launcher.hpp"
#include "runtime/runtime_location.hpp"
#include "runtime/runtime_status_report.hpp"
#include "runtime/runtime_tool_answers.hpp"
#include "runtime/runtime_tool_call.hpp"
#include "runtime/runtime_tool_listing.hpp"

namespace kiv {
namespace {

constexpr std::string_view kEntrypointKind = "kivRuntime";
constexpr std::string_view kCatalogueSource = "kiv-runtime";
constexpr std::string_view kToolsManifestResource = "resources/KivTools/manifest.json";
// The first entry is also the action taken when a request names none, so the order matters.
// describe publishes the list as the capabilities.
constexpr std::array<std::string_view, 4> kProbeActions{"describe", "probe-ae", "get-active-context", "list-tools"};
// Pairs the key the page reads with the tool name that must be in the catalogue for it to be true.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kKeyCapabilities{{
    {"hasGetProjectTree", "get_project_tree"},
    {"hasFindLayer", "find_layer"},
    {"hasGetLayerPropertyTree", "get_layer_property_tree"},
    {"hasGetProjectInfo", "get_project_info"},
    {"hasExecuteRawJsx", "execute_raw_jsx"},
}};

// These three apply only when a request carries no timeout of its own.
constexpr double kResolveDefaultSeconds = 2;
constexpr double kLayersDefaultSeconds = 8;
constexpr double kSnapshotDefaultSeconds = 12;

std::string path_text(const std::filesystem::path& path) { return display_path(strip_verbatim_prefix(path)); }

// An absent text becomes an explicit null, so its key stays in the answer.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::vector<Json> catalogue_of(const std::vector<Json>& tools) {
  return collect_runtime_catalog_entries(tools, RuntimeCatalogRules{is_internal_runtime_tool, runtime_catalog_entry});
}

Json probe_envelope(std::string_view command, bool ok, std::string_view message, Json payload) {
  return Json{{"ok", ok}, {"command", std::string(command)}, {"message", std::string(message)}, {"payload", std::move(payload)}};
}

Json describe_payload(const std::optional<std::string>& root, const RuntimeStatus& snapshot) {
  Json capabilities = Json::array();
  for (const auto action : kProbeActions) capabilities.push_back(std::string(action));
  return Json{{"serverRoot", optional_text(root)},
              {"entrypointKind", std::string(kEntrypointKind)},
              {"runtimeVersion", optional_text(snapshot.server_version)},
              {"runtimePid", snapshot.pid ? Json(*snapshot.pid) : Json(nullptr)},
              {"runtimePhase", std::string(runtime_phase_name(snapshot.phase))},
              {"capabilities", std::move(capabilities)}};
}

// A missing request, a missing command and a blank one all mean "describe"; " list-tools " is
// trimmed to "list-tools".
std::string probe_action(const std::optional<RuntimeHelperRequest>& request) {
  if (request && request->command) {
    const std::string_view trimmed = trim_white_space(*request->command);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kProbeActions[0]);
}

// Only a boolean true counts. A missing "ok", or one such as 1 or "true", is a failure.
bool answer_ok(const Json& answer) {
  const Json* ok = json_member(answer, "ok");
  return ok != nullptr && ok->is_boolean() && ok->get<bool>();
}

// The answer's data object, or the fallback when the runtime sent none.
Json data_or(const Json& answer, Json fallback) {
  const Json* data = json_member(answer, "data");
  // Data that is null, an array or plain text is treated like missing data, so callers always hand
  // on an object.
  return data != nullptr && data->is_object() ? *data : std::move(fallback);
}

asio::awaitable<Json> call_reference_tool(AppHandle app, RuntimeToolCall call, std::optional<double> seconds,
                                          double default_seconds) {
  // Sets the timeout here for every caller, replacing whatever the call already held.
  call.timeout = timeout_from_seconds(seconds.value_or(default_seconds));
  auto calling = call_runtime_tool(managed_runtime_sidecar(app), std::move(call));
  co_return co_await std::move(calling);
}

}  // namespace

std::optional<std::string> runtime_server_root_text(const AppHandle& app) {
  auto root = runtime_server_roots(app);
  // The reason for the failure is dropped, since callers report a missing root as null rather than
  // failing.
  if (!root) return std::nullopt;
  return path_text(*root);
}

asio::awaitable<Json> runtime_helper_probe(AppHandle app, std::optional<RuntimeHelperRequest> request) {
  const std::string action = probe_action(request);
  auto sidecar = managed_runtime_sidecar(app);
  const auto root = runtime_server_root_text(app);
  // Answered from the last published status without awaiting anything, so version and pid are null
  // as long as the runtime has not supplied them.
  if (action == "describe") {
    co_return probe_envelope(action, true, kRuntimeManagedByDesktop,
                             describe_payload(root, runtime_status_snapshot(*sidecar)));
  }
  if (action == "probe-ae" || action == "get-active-context") {
    auto reading = runtime_status(sidecar, false);
    const RuntimeStatusReport report = co_await std::move(reading);
    co_return ae_probe_report(action, root, report.status, report.answer);
  }
  if (action == "list-tools") {
    auto listing = list_runtime_tools(sidecar);
    const auto tools = co_await std::move(listing);
    // A failed listing still completes the command: the error text becomes the message and the
    // payload is an empty object.
    if (!tools) co_return probe_envelope(action, false, tools.error(), Json::object());
    const auto entries = catalogue_of(**tools);
    co_return probe_envelope(action, true, kRuntimeToolsListed,
                             Json{{"serverRoot", optional_text(root)}, {"toolCount", entries.size()}, {"tools", entries}});
  }
  // Reached by an action that none of the branches above handles; the message quotes it as
  // trimmed.
  co_return probe_envelope(action, false,
                           "runtime_helper_probe no longer supports '" + action +
                               "'. The Swift/Node helper was retired in Kiv 0.3.",
                           Json::object());
}

asio::awaitable<std::expected<Json, std::string>> list_mcp_agent_tools(AppHandle app) {
  auto sidecar = managed_runtime_sidecar(app);
  auto listing = list_runtime_tools(sidecar);
  const auto tools = co_await std::move(listing);
  if (!tools) co_return std::unexpected(tools.error());
  const auto entries = catalogue_of(**tools);
  const auto root = runtime_server_root_text(app);
  // Taken after the wait for the listing, so the version and pid are not older than the tools
  // reported beside them.
  const RuntimeStatus snapshot = runtime_status_snapshot(*sidecar);

  Json capabilities = Json::object();
  for (const auto& [key, tool] : kKeyCapabilities) {
    bool found = false;
    // Searches the mapped catalogue, not the raw listing, so a tool dropped as internal counts as
    // absent.
    for (const auto& entry : entries) {
      const std::string* name = json_text_member(entry, "name");
      found = found || (name != nullptr && *name == tool);
    }
    capabilities[std::string(key)] = found;
  }
  // serverRoot and mcpServerPath carry the same text. toolCount is the size of the catalogue after
  // internal tools were dropped.
  Json result{{"source", std::string(kCatalogueSource)},
              {"serverRoot", optional_text(root)},
              {"mcpServerPath", optional_text(root)},
              {"runtimeVersion", optional_text(snapshot.server_version)},
              {"runtimePid", snapshot.pid ? Json(*snapshot.pid) : Json(nullptr)},
              {"nodePath", resolve_node_executable(app)},
              {"toolCount", entries.size()},
              {"keyCapabilities", std::move(capabilities)},
              {"tools", entries}};
  // Without a bundled panel the key is left out altogether, unlike the fields above that turn
  // null.
  if (auto panel = bundled_cep_panel_dir(app)) result["cepExtensionPath"] = path_text(*panel);
  result["kivToolsManifestPath"] = path_text(app.resolve_resource(std::string(kToolsManifestResource)));
  co_return result;
}

// Passes the caller's arguments through unchecked by this function and has no error branch:
// whatever the call answers goes to runtime_tool_answer, failures included.
asio::awaitable<Json> ae_reference_resolve(AppHandle app, ExecuteMcpAgentToolRequest request) {
  RuntimeToolCall call;
  call.tool_name = "kiv_reference_resolve";
  call.arguments = std::move(request.arguments);
  call.tool_use_id = std::move(request.toolUseId);
  call.run_id = std::move(request.localRunId);
  // The moves above took other members, so request.timeoutSeconds is still intact.
  auto calling = call_reference_tool(app, std::move(call), request.timeoutSeconds, kResolveDefaultSeconds);
  Json answer = co_await std::move(calling);
  co_return runtime_tool_answer("kiv_reference_resolve", std::move(answer));
}

asio::awaitable<std::expected<Json, std::string>> ae_reference_layers(AppHandle app, AEReferenceLayersRequest request) {
  // An owned copy, because the name is needed again after the wait, in the fallback. A blank name
  // is refused before the runtime is asked.
  const std::string comp_name(trim_white_space(request.compName));
  if (comp_name.empty()) co_return std::unexpected(std::string(kMissingLayerCompName));
  RuntimeToolCall call;
  call.tool_name = "kiv_reference_layers";
  call.arguments = Json{{"compName", comp_name}};
  auto calling = call_reference_tool(app, std::move(call), request.timeoutSeconds, kLayersDefaultSeconds);
  const Json answer = co_await std::move(calling);
  if (!answer_ok(answer)) co_return std::unexpected(runtime_error_message(answer, kReferenceLayersFailed));
  // An ok answer without a data object still succeeds: the page gets the name it asked for, an
  // empty layer list and a status text saying why.
  co_return data_or(answer, Json{{"selectedCompName", comp_name},
                                 {"status", std::string(kNoReferenceLayers)},
                                 {"layers", Json::array()}});
}

asio::awaitable<std::expected<Json, std::string>> ae_reference_snapshot(AppHandle app,
                                                                       AEReferenceSnapshotRequest request) {
  RuntimeToolCall call;
  call.tool_name = "kiv_reference_snapshot";
  // Starts as an empty object, so a call without a composition still sends an object.
  call.arguments = Json::object();
  if (request.compName) {
    const std::string_view comp_name = trim_white_space(*request.compName);
    // A blank name is left out rather than refused, unlike in ae_reference_layers: " Main " sends
    // "Main", and "  " sends no compName.
    if (!comp_name.empty()) call.arguments["compName"] = std::string(comp_name);
  }
  auto calling = call_reference_tool(app, std::move(call), request.timeoutSeconds, kSnapshotDefaultSeconds);
  const Json answer = co_await std::move(calling);
  if (!answer_ok(answer)) co_return std::unexpected(runtime_error_message(answer, kReferencesFailed));
  // The fallback has its names set to null and its lists empty, so the page can read the same keys
  // whether or not data came.
  co_return data_or(answer, Json{{"projectName", nullptr},
                                 {"activeCompName", nullptr},
                                 {"selectedCompName", nullptr},
                                 {"status", std::string(kNoReferenceSnapshot)},
                                 {"source", "none"},
                                 {"comps", Json::array()},
                                 {"layers", Json::array()}});
}

}  // namespace kiv
