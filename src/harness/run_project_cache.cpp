/*
 * Answers which folder a run works in by asking the get_project tool and remembering the answer
 * per session and run. A request goes from resolve_run_project through the cached read to the tool
 * call, and the answer is then reduced to a folder. Each cache entry pairs a lock, which lets one
 * reader at a time ask, with a counter that bump raises. An answer counts only while the counter
 * still has the value it was read at.
 */
#include "harness/run_project_cache.hpp"

#include "agent/model_visible_tool.hpp"
#include "base/json_members.hpp"
#include "base/path_components.hpp"
#include "files/app_services.hpp"
#include "harness/host_execution_request.hpp"
#include "harness/sidecar_supervisor.hpp"
#include "runtime/ae_project_info.hpp"

namespace kiv {
namespace {

// The data of a successful read, else {"projectPath": null}.
Json project_data(const Json& answer) {
  const Json result = json_member_or_null(answer, "result");
  const Json* ok = json_member(result, "ok");
  if (ok && ok->is_boolean() && ok->get<bool>()) return json_member_or_null(result, "data");
  return Json{{"projectPath", nullptr}};
}

// Tries the two folder members before deriving the folder from the project's path. The null
// projectPath that project_data gives for a failed read is no text, so it ends as no folder.
std::optional<std::string> project_folder(const Json& data) {
  if (const std::string* directory = json_text_member(data, "projectDirectory")) return *directory;
  if (const std::string* directory = json_text_member(data, "directory")) return *directory;
  if (const std::string* path = json_text_member(data, "projectPath")) return parent_folder_text(*path);
  return std::nullopt;
}

asio::awaitable<std::expected<Json, std::string>> fetch_run_project(AppHandle app,
                                                                    std::optional<std::string> tool_use_id,
                                                                    std::optional<std::string> local_run_id) {
  ExecuteMcpAgentToolRequest request{.toolUseId = std::move(tool_use_id),
                                     .toolName = "get_project",
                                     .arguments = Json{{"detail", "info"}},
                                     .timeoutSeconds = 4.0,
                                     .localRunId = std::move(local_run_id)};
  auto call = call_model_visible_tool(app, std::move(request));
  auto called = co_await std::move(call);
  // A failed call becomes an answer with `ok` false instead of an error, so it is cached like
  // other answers and project_data reads it as no project.
  Json answer = called ? std::move(*called) : Json{{"result", {{"ok", false}}}};
  // Only a successful read or "no project open" changes the active project; a read that
  // timed out during a render must not throw the open project away.
  if (auto project = project_value_from_answer(json_member_or_null(answer, "result"))) {
    auto tracking = track_active_project_path(app, std::move(*project));
    if (auto tracked = co_await std::move(tracking); !tracked) co_return std::unexpected(std::move(tracked.error()));
  }
  co_return answer;
}

}  // namespace

std::shared_ptr<RunProjectEntry> RunProjectCache::entry(const std::string& session_id, const std::string& run_id) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kPruneAt) {
    // A use count of 1 means that only the map holds the entry. New holders come only from this
    // method, under the same mutex, so no read can pick the entry up while it is erased. With 128
    // entries all in use nothing goes and the map grows past the mark.
    std::erase_if(entries_, [](const auto& item) { return item.second.use_count() == 1; });
  }
  auto& slot = entries_[{session_id, run_id}];
  if (!slot) slot = std::make_shared<RunProjectEntry>();
  return slot;
}

void RunProjectCache::bump(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  for (auto& [key, entry] : entries_) {
    if (key.first == session_id) entry->counter.fetch_add(1);
  }
}

std::size_t RunProjectCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void bump_project_counter(RunProjectCache& cache, const std::string& session_id) { cache.bump(session_id); }

asio::awaitable<std::expected<Json, std::string>> read_run_project_info(RunProjectCache& cache, std::string session_id,
                                                                        std::string run_id, AppHandle app,
                                                                        std::optional<std::string> tool_use_id,
                                                                        std::optional<std::string> local_run_id) {
  // This shared pointer keeps the entry out of pruning and is declared before the guard, so the
  // lock still exists when the guard releases it.
  const auto entry = cache.entry(session_id, run_id);
  auto locking = entry->lock.lock();
  co_await std::move(locking);
  struct Unlock {
    AsyncLock& lock;
    ~Unlock() { lock.unlock(); }
  } unlock{entry->lock};
  while (true) {
    // The counter is read before the fetch, so a bump during it shows up afterwards. With 3 read
    // here and 4 after the fetch, the answer is dropped and the loop asks again at 4.
    const std::uint64_t counter = entry->counter.load();
    if (entry->cached && entry->cached->second == counter) co_return entry->cached->first;
    // The ids are copied, not moved, because the loop may need them for another fetch.
    auto fetch = fetch_run_project(app, tool_use_id, local_run_id);
    auto fetched = co_await std::move(fetch);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    if (entry->counter.load() == counter) {
      entry->cached.emplace(*fetched, counter);
      co_return std::move(*fetched);
    }
  }
}

asio::awaitable<std::expected<std::optional<std::string>, std::string>> resolve_run_project(AppHandle app,
                                                                                          Json event) {
  auto request = parse_host_execution_request(event);
  if (!request) co_return std::unexpected(std::move(request.error()));
  const auto supervisor = harness_state(app);
  const std::string* session_id = json_text_member(event, "sessionId");
  if (!session_id) co_return std::unexpected("Missing session");
  const std::string run_id = event["runId"].get<std::string>();
  auto reading = read_run_project_info(supervisor->run_projects, *session_id, run_id, app,
                                       std::move(request->toolUseId), std::move(request->localRunId));
  auto answer = co_await std::move(reading);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return project_folder(project_data(*answer));
}

}  // namespace kiv
