/*
 * Reads one session's trace files from the host's trace folder, which it sets on first use.
 */
#include "harness/trace_export.hpp"

#include <mutex>

#include "harness/session_trace_files.hpp"
#include "harness/sidecar_supervisor.hpp"

namespace kiv {

std::expected<Json, std::string> collect_harness_trace_for_export(const AppHandle& app, std::string_view session_id) {
  const auto supervisor = harness_state(app);
  std::lock_guard lock(supervisor->host_mutex);
  auto& host = supervisor->host;
  if (!host.trace_dir) {
    auto folder = trace_cache_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    // Kept in the host, so later calls skip the lookup; after a failed lookup the next call tries
    // again.
    host.trace_dir = std::move(*folder);
  }
  return read_session_trace_file(*host.trace_dir, session_id);
}

}  // namespace kiv
