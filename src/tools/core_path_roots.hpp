#pragma once

// The folders one core-tool call may read and write, computed afresh for every call:
// the Kiv workspace (also the working folder), attachments, the user's real Downloads,
// Desktop, Movies and Pictures, the per-user caches and Skills, the current project and
// the open After Effects project folder when it is not too broad.
#include <expected>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "platform/path_policy.hpp"
#include "tools/core_tool_result.hpp"

namespace kiv {

inline constexpr std::string_view kPathPolicyHint =
    "Use a path inside the Kiv workspace folder, an installed Skill, an attachment, or the current After Effects "
    "project folder.";

CoreToolError path_policy_tool_error(ToolPathError error);

std::expected<PathPolicy, CoreToolError> core_path_roots(const AppHandle& app,
                                                         const std::optional<std::string>& ae_project_directory);

// {readRoots, writeRoots}: display texts in sorted order.
Json path_roots_json(const PathPolicy& roots);

}  // namespace kiv
