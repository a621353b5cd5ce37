#pragma once

// The runtime's tools, listed once per runtime process and kept on its client, and their
// catalogue form. A few tools serve the desktop alone; they are marked internal.
#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "runtime/runtime_sidecar.hpp"

namespace kiv {

using RuntimeToolList = std::shared_ptr<const std::vector<Json>>;

inline constexpr int kRuntimeToolListMaxPages = 50;
inline constexpr std::chrono::seconds kRuntimeToolListPageTimeout{15};

bool is_fixed_internal_runtime_tool_name(std::string_view name);

// Waits for a ready runtime, then answers from the client's cache or lists every page
// (at most 50) and caches the result; a failed page caches nothing.
asio::awaitable<std::expected<RuntimeToolList, std::string>> list_runtime_tools(std::shared_ptr<RuntimeSidecar> sidecar);
// Never waits: nothing without a live client, while a listing runs, or before one succeeded.
RuntimeToolList cached_runtime_tools(RuntimeSidecar& sidecar);

Json runtime_tool_kiv_meta(const Json& entry);
bool is_internal_runtime_tool(const Json& entry);
Json runtime_catalog_entry(const Json& entry);

}  // namespace kiv
