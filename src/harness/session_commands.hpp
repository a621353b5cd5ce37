#pragma once

// Bodies of the page's session and turn commands: each builds at most one command and
// hands it to the writer; the session start first prepares the folders, the trace
// folder, the start timing and the sidecar.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "harness/sidecar_supervisor.hpp"

namespace kiv {

asio::awaitable<std::expected<void, std::string>> start_harness_session(AppHandle app, SidecarSupervisor& state,
                                                                        Json config);

// The start timing's entry when perfBaseline is true or KIV_PERF_BASELINE is exactly "1".
std::optional<StartTiming> start_timing_for(const Json& config, std::chrono::steady_clock::time_point started);

Json build_prepare_command(const std::string& session_id, const std::optional<std::string>& session_token);

struct TurnInput {
  std::string session_id;
  std::string run_id;
  std::string prompt;
  std::optional<Json> images;
  std::optional<bool> video_attached;
};
Json build_turn_send_command(const TurnInput& turn, const std::string& model);
Json build_inject_command(const TurnInput& turn, const std::string& message_id);

}  // namespace kiv
