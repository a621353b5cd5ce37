#pragma once

// Which After Effects project a run works in: read once per run from the runtime and kept
// until a tool that changes the project (or a refused path) invalidates its session.
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "runtime/notifier.hpp"

namespace kiv {

struct RunProjectEntry {
  // Invalidations of the run's project answer so far.
  std::atomic<std::uint64_t> counter{0};
  // Held across the runtime read, so reads of one run wait for each other.
  AsyncLock lock;
  // Guarded by `lock`: the answer and the counter value it was read at.
  std::optional<std::pair<Json, std::uint64_t>> cached;
};

class RunProjectCache {
 public:
  static constexpr std::size_t kPruneAt = 128;

  // The entry of (session, run), created when absent; at kPruneAt entries or more, the
  // entries no read holds are removed first.
  std::shared_ptr<RunProjectEntry> entry(const std::string& session_id, const std::string& run_id);
  // Invalidates every run of the session.
  void bump(const std::string& session_id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<RunProjectEntry>> entries_;
};

void bump_project_counter(RunProjectCache& cache, const std::string& session_id);

// The run's answer to get_project, cached per counter value, or the text of a failed
// tracking of the project it names.
asio::awaitable<std::expected<Json, std::string>> read_run_project_info(RunProjectCache& cache, std::string session_id,
                                                                        std::string run_id, AppHandle app,
                                                                        std::optional<std::string> tool_use_id,
                                                                        std::optional<std::string> local_run_id);

// The folder of the request's run's project (none when no project is known), or an
// error text.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> resolve_run_project(AppHandle app,
                                                                                          Json event);

}  // namespace kiv
