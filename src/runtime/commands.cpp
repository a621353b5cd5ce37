/*
 * Binds the page's command names to the runtime routines. Each async handler first decodes its one
 * argument, answers a decode failure with a command error, and only then calls its routine. An
 * asio awaitable starts no work until it is awaited and can only be moved, so the handlers keep it
 * in a local and await it with std::move. The three panel commands differ only in their action and
 * share one blocking body.
 */
#include "runtime/commands.hpp"

#include "records/decode.hpp"
#include "records/tool_runtime_records.hpp"
#include "runtime/cep_panel_install.hpp"
#include "runtime/runtime_launcher.hpp"
#include "runtime/runtime_page_commands.hpp"
#include "runtime/runtime_status_report.hpp"

namespace kiv {
namespace {

using records::decode_argument;

// Captures the action by value, because the body runs after this function has returned. The body
// ignores the page's arguments, so nothing has to be decoded.
BlockingBody panel_command(CepPanelAction action) {
  return [action](AppHandle& app, const Json&) -> CommandResult {
    return to_command_result(run_cep_panel_action(app, action));
  };
}

}  // namespace

void register_runtime_commands(CommandRegistry& registry) {
  registry.define_async("get_kiv_runtime_status", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto health_only = decode_argument<std::optional<bool>>(args, "get_kiv_runtime_status", "healthOnly");
    if (!health_only) co_return command_error(health_only.error());
    // An empty optional counts as false here; a decode failure has already returned above.
    auto reading = runtime_status(managed_runtime_sidecar(app), health_only->value_or(false));
    RuntimeStatusReport report = co_await std::move(reading);
    // Only the status goes to the page; the rest of the report is dropped.
    co_return std::move(report.status);
  });

  registry.define_async("runtime_helper_probe", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto request = decode_argument<std::optional<RuntimeHelperRequest>>(args, "runtime_helper_probe", "request");
    if (!request) co_return command_error(request.error());
    auto probing = runtime_helper_probe(app, std::move(*request));
    // The awaited value is returned as it is, while routines that answer with an expected value go
    // through to_command_result.
    co_return co_await std::move(probing);
  });

  registry.define_async("list_mcp_agent_tools", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto request = decode_argument<std::optional<RuntimeHelperRequest>>(args, "list_mcp_agent_tools", "request");
    if (!request) co_return command_error(request.error());
    auto listing = list_mcp_agent_tools(app);
    co_return to_command_result(co_await std::move(listing));
  });

  registry.define_async("ae_reference_resolve", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    // The type is not wrapped in an optional here or in the two commands below, so their routines
    // receive a decoded request rather than a possible gap.
    auto request = decode_argument<ExecuteMcpAgentToolRequest>(args, "ae_reference_resolve", "request");
    if (!request) co_return command_error(request.error());
    auto resolving = ae_reference_resolve(app, std::move(*request));
    co_return co_await std::move(resolving);
  });

  registry.define_async("ae_reference_layers", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto request = decode_argument<AEReferenceLayersRequest>(args, "ae_reference_layers", "request");
    if (!request) co_return command_error(request.error());
    auto reading = ae_reference_layers(app, std::move(*request));
    co_return to_command_result(co_await std::move(reading));
  });

  registry.define_async("ae_reference_snapshot", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto request = decode_argument<AEReferenceSnapshotRequest>(args, "ae_reference_snapshot", "request");
    if (!request) co_return command_error(request.error());
    auto reading = ae_reference_snapshot(app, std::move(*request));
    co_return to_command_result(co_await std::move(reading));
  });

  registry.define_blocking("get_ae_cep_extension_status", panel_command(CepPanelAction::status));
  registry.define_blocking("install_ae_cep_extension", panel_command(CepPanelAction::install));
  registry.define_blocking("uninstall_ae_cep_extension", panel_command(CepPanelAction::uninstall));
}

}  // namespace kiv
