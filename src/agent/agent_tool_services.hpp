#pragma once

// The work of other features that the agent's tool requests reach: core tools and their
// readable folders, the craft candidate store and the media generation job. Each feature
// fills its slot at start-up; a slot left empty answers "not implemented: <name>", so a
// request that needs it fails with a text naming what is missing. Tests fill the slots
// with their own doubles. The time bounds of the agent's requests live here too, so
// tests can shorten them.
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "runs/run_registry.hpp"

namespace kiv {

// One call of a core tool, with the folder of the run's project when the tool uses paths.
struct CoreToolCall {
  std::optional<std::string> tool_use_id;
  std::string tool_name;
  Json arguments;
  std::optional<std::string> local_run_id;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> project_folder;
};

// What a media job tells its caller while it runs: {"jobId", "kind"}, shared between the
// host request and the job it started.
class MediaJobSnapshot {
 public:
  Json copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::string_view key, Json value) {
    std::lock_guard lock(mutex_);
    value_[key] = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  Json value_ = {{"jobId", nullptr}, {"kind", "reference"}};
};

struct AgentToolTiming {
  // A craft consultation as a whole, its composition read, and its one request.
  std::chrono::milliseconds craft_consultation{6'000};
  std::chrono::milliseconds craft_composition_read{1'500};
  std::chrono::milliseconds craft_request{4'500};
  // A media job ends this long before the sidecar's deadline.
  std::chrono::milliseconds media_deadline_margin{250};
};

struct AgentToolServices {
  using ToolOutcome = std::expected<Json, std::string>;
  // Carries out a core tool; an unknown name is answered with "UNKNOWN_TOOL".
  std::function<asio::awaitable<ToolOutcome>(AppHandle app, CoreToolCall call)> run_core_tool;
  // The folders core tools may read, in their fixed order, given the project folder.
  std::function<std::expected<std::vector<std::string>, std::string>(const AppHandle& app,
                                                                     const std::optional<std::string>& project_folder)>
      core_path_roots;
  // Appends one craft observation to the account's store: true when appended, false when
  // the session already recorded it. Blocking.
  std::function<std::expected<bool, std::string>(const std::filesystem::path& system_root,
                                                 const std::string& account_id, const Json& arguments,
                                                 const Json& craft, const std::string& run_id,
                                                 const std::string& session_id)>
      record_craft_candidate;
  // The image or 3D job of a "server" tool request.
  std::function<asio::awaitable<ToolOutcome>(AppHandle app, Json event, Json config, std::string tool_name,
                                             std::shared_ptr<RunCancelFlag> cancel,
                                             std::shared_ptr<MediaJobSnapshot> snapshot)>
      run_media_generation_tool;
  AgentToolTiming timing;
};

// The registered services, created empty and registered on first use. Fill the slots
// during start-up, before the first request can arrive.
std::shared_ptr<AgentToolServices> agent_tool_services(AppHandle& app);

// "not implemented: <name>".
std::string service_not_implemented(std::string_view name);

}  // namespace kiv
