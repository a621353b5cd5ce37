#pragma once

// The agent's server tools "generate_image", "generate_3d" and "design_image_prompt":
// one call runs a whole media job (reference upload, create, poll at the backend's pace
// within a time budget, download into the project), reports each phase on the open
// request for the page, and answers the agent with one "hostMedia" object.
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "agent/agent_tool_services.hpp"
#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "runs/run_registry.hpp"

namespace kiv {

inline constexpr std::string_view kInvalidServerTool = "Invalid server tool";
inline constexpr std::string_view kMissingMediaJobId = "Missing media job ID";

// The budgets and poll pace of a job; managed state, absent meaning these values.
struct MediaToolTiming {
  std::chrono::milliseconds image_budget{360'000};
  std::chrono::milliseconds model_budget{720'000};
  std::chrono::milliseconds poll_floor{1'500};
  std::chrono::milliseconds poll_default{2'000};
  std::chrono::milliseconds model_poll_ceiling{8'000};
};

// The wait before the next poll: the job's pollAfterMs (a non-negative integer) raised to
// the floor, else the default; a 3D job's wait is capped by the ceiling.
std::chrono::milliseconds media_poll_wait(const Json& job, bool is_3d, const MediaToolTiming& timing);

asio::awaitable<std::expected<Json, std::string>> run_media_generation_tool(
    AppHandle app, Json host_request, Json session_config, std::string tool_name,
    std::shared_ptr<RunCancelFlag> cancel, std::shared_ptr<MediaJobSnapshot> media_state);

}  // namespace kiv
