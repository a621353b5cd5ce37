#pragma once

// The only way into After Effects: one tools/call to the running Kiv Runtime, registered
// as part of its run so the user can cancel it, bounded by a desktop deadline, and always
// ending in one JSON value (the tool's envelope or a runtime tool failure).
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "runs/run_registry.hpp"
#include "runtime/runtime_sidecar.hpp"

namespace kiv {

struct RuntimeToolCall {
  std::string tool_name;
  std::optional<std::string> tool_use_id{};
  std::optional<std::vector<std::string>> read_roots{};
  std::optional<std::string> idempotency_key{};
  std::optional<std::string> run_id{};
  // Absent: the tool's default time-out.
  std::optional<std::chrono::nanoseconds> timeout{};
  Json arguments;
};

// The longest arguments a call sends, as compact JSON. The runtime's line reader gives up
// on a line of 10 MiB and then reads nothing more, so the bound stays well below that.
inline constexpr std::size_t kMaxRuntimeToolArgumentBytes = 1024u * 1024u;

// 60 s for execute_raw_jsx, 150 s for analyze_audio, 600 s for render_comp, else 30 s;
// the name is compared byte for byte.
std::chrono::nanoseconds default_runtime_tool_timeout(std::string_view tool_name);

// The "_meta" members the call sends (empty when none applies).
Json runtime_tool_call_meta(const RuntimeToolCall& call);

asio::awaitable<Json> call_runtime_tool(std::shared_ptr<RuntimeSidecar> sidecar, RuntimeToolCall call,
                                        RunRegistry& registry = global_run_registry());

}  // namespace kiv
