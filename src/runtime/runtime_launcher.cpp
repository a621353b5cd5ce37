/*
 * Joins the sidecar to the app: the sidecar gets a launcher that builds a fresh launch spec per
 * start, and is shared through the app's managed state.
 */
#include "runtime/runtime_launcher.hpp"

#include "runtime/launch_spec.hpp"

namespace kiv {

std::expected<std::shared_ptr<McpClient>, std::string> start_runtime_process(const AppHandle& app) {
  auto spec = runtime_launch_spec(app);
  if (!spec) return std::unexpected(std::move(spec.error()));
  return spawn_runtime_client(*spec, app.executor());
}

std::shared_ptr<RuntimeSidecar> create_runtime_sidecar(const AppHandle& app) {
  // Captures the app handle by value, because the launcher runs again for later restarts, after
  // this function has returned.
  RuntimeLauncher launcher = [app] { return start_runtime_process(app); };
  return new_runtime_sidecar(std::move(launcher), RuntimeSidecarConfig{}, app.executor());
}

std::shared_ptr<RuntimeSidecar> managed_runtime_sidecar(AppHandle& app) {
  if (auto existing = app.state<RuntimeSidecar>()) return existing;
  auto created = create_runtime_sidecar(app);
  app.manage<RuntimeSidecar>(created);
  // Read back so that a caller that lost the race returns the registered handle, not its own.
  if (auto registered = app.state<RuntimeSidecar>()) return registered;
  return created;
}

}  // namespace kiv
