#pragma once

// The four core tools as the executor starts them. Each ends with a result object (passed
// on untouched) or a CoreToolError (turned into the standard failure result).
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "records/tool_runtime_records.hpp"
#include "runs/run_registry.hpp"
#include "tools/core_tool_result.hpp"

namespace kiv {

using CoreToolOutcome = std::expected<Json, CoreToolError>;

// Blocking: run on a worker of the blocking pool.
CoreToolOutcome copy_files_blocking(const Json& arguments, const RunCancelFlag& cancel);
CoreToolOutcome view_frames_blocking(const AppHandle& app, const std::optional<CoreToolContext>& context,
                                     const Json& arguments);
CoreToolOutcome compose_image_blocking(const AppHandle& app, const Json& arguments, const RunCancelFlag& cancel);

struct SkillRunIds {
  std::optional<std::string> run_id;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> tool_use_id;
};

asio::awaitable<CoreToolOutcome> kiv_run_skill_tool(AppHandle app, Json arguments, SkillRunIds ids);

}  // namespace kiv
