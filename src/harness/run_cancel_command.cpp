/*
 * Trims the page's run id and refuses a blank one before the registry is touched; otherwise the
 * registry's counts become the answer.
 */
#include "harness/run_cancel_command.hpp"

#include "base/unicode.hpp"

namespace kiv {

std::expected<Json, std::string> cancel_agent_run(RunRegistry& registry, const std::string& local_run_id) {
  const std::string id(trim_white_space(local_run_id));
  if (id.empty()) return std::unexpected("local run id is empty");
  const RunCancelSummary summary = registry.cancel_run(id);
  // `cancelled` is true even when every count is zero.
  return Json{{"backendStreams", summary.backend_streams},
              {"cancelled", true},
              {"coreTools", summary.core_tools},
              {"localRunId", id},
              {"processes", summary.processes},
              {"runtimeCalls", summary.runtime_calls}};
}

}  // namespace kiv
