#pragma once

// The runtime status object the page sees: the runtime's own view of the panel (its
// internal status tool) merged with the desktop's view of the runtime process.
#include <asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "base/json.hpp"
#include "runtime/runtime_sidecar.hpp"

namespace kiv {

inline constexpr std::string_view kRuntimeStatusUnavailable = "Kiv Runtime status is unavailable.";

struct RuntimeStatusReport {
  Json status;  // the status object
  Json answer;  // the status tool's answer as the call returned it
};

// The status object from a status tool answer and a supervisor snapshot taken after it.
Json runtime_status_object(const Json& answer, const RuntimeStatus& snapshot);

// Asks the status tool ({"healthOnly": flag}, 4 s) and merges the supervisor snapshot in.
asio::awaitable<RuntimeStatusReport> runtime_status(std::shared_ptr<RuntimeSidecar> sidecar, bool health_only);

}  // namespace kiv
