/*
 * Builds the sidecar's launch from the runtime's own launch spec: its program becomes the Node to
 * run and its first argument is handed on in KIV_HARNESS_RUNTIME, empty when there is none.
 */
#include "harness/sidecar_launch.hpp"

#include <filesystem>
#include <system_error>

#include "platform/verbatim_path.hpp"
#include "runtime/launch_spec.hpp"

namespace kiv {
namespace fs = std::filesystem;

std::expected<HarnessLaunchSpec, std::string> resolve_sidecar_launch(const AppHandle& app) {
  auto runtime = runtime_launch_spec(app);
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  std::error_code error;
  // canonical resolves links and fails when nothing is there, so a missing Node ends in
  // kNodeNotAbsolute.
  const fs::path node = fs::canonical(runtime->program, error);
  if (error || !node.is_absolute()) return std::unexpected(std::string(kNodeNotAbsolute));
  const fs::path script = app.resolve_resource(kSidecarScript);
  if (!fs::is_regular_file(script, error)) return std::unexpected(std::string(kSidecarScriptMissing));

  HarnessLaunchSpec spec;
  spec.program = strip_verbatim_prefix(node).string();
  spec.args = {strip_verbatim_prefix(script).string()};
  spec.env = {{"KIV_HARNESS_MANAGED", "1"},
              {"KIV_HARNESS_NODE", spec.program},
              {"KIV_HARNESS_RUNTIME", runtime->args.empty() ? std::string() : runtime->args.front()}};
  spec.inherit_only = kiv_child_inherited_variables();
  const fs::path dist = script.parent_path();
  // A root folder is its own parent; cwd then stays unset.
  if (dist.has_parent_path() && dist.parent_path() != dist) spec.cwd = strip_verbatim_prefix(dist.parent_path());
  return spec;
}

}  // namespace kiv
