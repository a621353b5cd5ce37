#pragma once

// The per-user files' view of the open After Effects project. The runtime side provides
// the real source (registered as managed state); tests use a fake. Calls may block on the
// runtime, so callers make them on the blocking pool and never under the files lock.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kNoActiveAeProject = "No active AE project";
inline constexpr std::string_view kAeConnectionUnavailable = "AE connection unavailable";

class AeProjectSource {
 public:
  virtual ~AeProjectSource() = default;

  // The accepted project information (projectName, projectPath, isSaved, ...), or one of
  // "No active AE project", "AE project request timed out", "AE connection unavailable",
  // "Could not read AE project information".
  virtual std::expected<Json, std::string> read_project_info() = 0;

  // The value to make current: the runtime answer's data (null when absent) when it
  // succeeded, {"projectPath": null} when no project is open, and none when the read
  // failed otherwise, so a slow or unreachable runtime leaves the current project alone.
  virtual std::optional<Json> project_value_for_tracking() = 0;
};

}  // namespace kiv
