/*
 * Answers view_frames, compose_image and kiv_run_skill with a TOOL_FAILED error that names the
 * tool, without looking at the arguments, so a call to one of them ends in an ordinary tool error.
 */
#include "tools/core_tools.hpp"

namespace kiv {
namespace {

CoreToolError not_implemented(std::string_view name) {
  return core_tool_error("TOOL_FAILED", "not implemented: " + std::string(name));
}

}  // namespace


CoreToolOutcome view_frames_blocking(const AppHandle&, const std::optional<CoreToolContext>&, const Json&) {
  return std::unexpected(not_implemented("view_frames"));
}

CoreToolOutcome compose_image_blocking(const AppHandle&, const Json&, const RunCancelFlag&) {
  return std::unexpected(not_implemented("compose_image"));
}

asio::awaitable<CoreToolOutcome> kiv_run_skill_tool(AppHandle, Json, SkillRunIds) {
  co_return std::unexpected(not_implemented("kiv_run_skill"));
}

}  // namespace kiv
