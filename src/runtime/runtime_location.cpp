/*
 * Finds files on disk for the runtime by building candidate paths from the environment and the
 * app's resources, then taking the first root that holds the entry script.
 */
#include "runtime/runtime_location.hpp"

#include <system_error>
#include <vector>

#include "platform/environment.hpp"
#include "platform/verbatim_path.hpp"

namespace kiv {
namespace fs = std::filesystem;

fs::path runtime_entry_script(const fs::path& root) { return root / "src" / "runtime" / "main.js"; }

std::optional<fs::path> first_runtime_root_with_script(std::span<const fs::path> candidates) {
  for (const auto& root : candidates) {
    // With an error_code, a candidate that cannot be examined does not throw; it counts as lacking
    // the script and the search goes on.
    std::error_code error;
    if (fs::is_regular_file(runtime_entry_script(root), error)) return root;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> runtime_server_roots(const AppHandle& app) {
  std::vector<fs::path> candidates;
  for (const char* variable : {kRuntimeRootVariable, kRuntimeDirVariable}) {
    if (auto value = usable_env(variable)) candidates.emplace_back(*value);
  }
  // Added last, so a usable environment root wins; one without the script falls through to this.
  candidates.push_back(app.resolve_resource(kShippedRuntimeRoot));
  if (auto root = first_runtime_root_with_script(candidates)) return *root;
  return std::unexpected(std::string(kRuntimeNotFound));
}

// The folder is "ffmpeg" for either tool: "ffprobe" gives resources/KivTools/ffmpeg/ffprobe. No
// error is returned here.
std::expected<fs::path, std::string> bundled_media_tool_path(const AppHandle& app, std::string_view tool_name) {
  // The shipped names carry no ".exe" on this platform.
  return strip_verbatim_prefix(app.resolve_resource(fs::path("resources/KivTools/ffmpeg") / std::string(tool_name)));
}

}  // namespace kiv
