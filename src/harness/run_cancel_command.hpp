#pragma once

// The page's cancellation of an agent run by its local run id.
#include <expected>
#include <string>

#include "base/json.hpp"
#include "runs/run_registry.hpp"

namespace kiv {

// Cancels every piece of work registered under the trimmed id and reports how many of
// each kind it reached; "local run id is empty" for a blank id.
std::expected<Json, std::string> cancel_agent_run(RunRegistry& registry, const std::string& local_run_id);

}  // namespace kiv
