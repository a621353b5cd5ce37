#pragma once

// The bodies of the page's runtime commands: the helper probe, the agent's tool catalogue
// and the three After Effects reference reads. Each reaches the runtime only through
// call_runtime_tool or list_runtime_tools.
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "records/tool_runtime_records.hpp"

namespace kiv {

inline constexpr std::string_view kRuntimeManagedByDesktop = "Kiv Runtime sidecar is managed by Kiv Desktop.";
inline constexpr std::string_view kRuntimeToolsListed = "Kiv Runtime tools listed.";
inline constexpr std::string_view kMissingLayerCompName = "Missing compName for AE reference layer lookup.";
inline constexpr std::string_view kReferenceLayersFailed = "Kiv Runtime failed to load AE reference layers.";
inline constexpr std::string_view kReferencesFailed = "Kiv Runtime failed to load AE references.";
inline constexpr std::string_view kNoReferenceLayers = "Kiv Runtime did not return reference layers.";
inline constexpr std::string_view kNoReferenceSnapshot = "Kiv Runtime did not return a reference snapshot.";

// The runtime's server root as display text, none when no root is found.
std::optional<std::string> runtime_server_root_text(const AppHandle& app);

// The probe envelope {ok, command, message, payload} of one action.
asio::awaitable<Json> runtime_helper_probe(AppHandle app, std::optional<RuntimeHelperRequest> request);
// The agent's tool catalogue with where its tools come from, or list_runtime_tools' text.
asio::awaitable<std::expected<Json, std::string>> list_mcp_agent_tools(AppHandle app);

asio::awaitable<Json> ae_reference_resolve(AppHandle app, ExecuteMcpAgentToolRequest request);
asio::awaitable<std::expected<Json, std::string>> ae_reference_layers(AppHandle app, AEReferenceLayersRequest request);
asio::awaitable<std::expected<Json, std::string>> ae_reference_snapshot(AppHandle app,
                                                                       AEReferenceSnapshotRequest request);

}  // namespace kiv
