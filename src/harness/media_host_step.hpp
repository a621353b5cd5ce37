#pragma once

// One step of an agent's media job as the harness runs it: refused once the run is
// cancelled, preceded by a read of the run's project before a download, and sent with
// the session's current sign-in token, renewed once through the page after a 401.
#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "agent/agent_tool_services.hpp"
#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "records/backend_sign_in_records.hpp"
#include "runs/run_registry.hpp"

namespace kiv {

inline constexpr std::string_view kMediaRequestCancelled = "Media request cancelled";

// What one media tool call lends to each of its steps; the call owns it throughout.
struct MediaToolContext {
  AppHandle app;
  BackendCommandConfig config;  // the session's settings; each step sends a copy
  Json host_request;            // the "tool.invoke" event of the call
  Json request;                 // the job's create request
  std::shared_ptr<MediaJobSnapshot> media_state;
  std::shared_ptr<RunCancelFlag> cancel;
  bool is_3d = false;
};

// The step's answer, or its error text. The context must outlive the step.
asio::awaitable<std::expected<Json, std::string>> run_media_job_host_step(const MediaToolContext& context,
                                                                         std::string action, Json job);

}  // namespace kiv
