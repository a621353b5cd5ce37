/*
 * Tries the sources from the most to the least specific and returns at the first hit.
 */
#include "runtime/node_executable.hpp"

#include <filesystem>
#include <system_error>

#include "platform/environment.hpp"
#include "platform/verbatim_path.hpp"

namespace kiv {

std::string resolve_node_executable(const AppHandle& app) {
  if (auto overridden = usable_env(kNodePathVariable)) return strip_verbatim_prefix(*overridden).string();
  const std::filesystem::path shipped = app.resolve_resource(kShippedNodePath);
  std::error_code error;
  // With the error_code overload a failed check does not throw; it counts as absent.
  if (std::filesystem::exists(shipped, error)) return strip_verbatim_prefix(shipped).string();
  return kNodeOnPath;
}

}  // namespace kiv
