/*
 * Gathers the feature folders' commands into one registry and fills the start-up and shut-down
 * slots that the programs run. The registration functions run at once, while each step is only
 * stored and acts when its slot is called. The steps share no variables: they pass data through
 * the state held by the application handle.
 */
#include "app/all_commands.hpp"

#include "agent/commands.hpp"
#include "app/agent_tool_wiring.hpp"
#include "app/app_commands.hpp"
#include "app/runtime_project_source.hpp"
#include "backend/commands.hpp"
#include "files/app_services.hpp"
#include "files/commands.hpp"
#include "harness/commands.hpp"
#include "harness/host_request_execution.hpp"
#include "harness/sidecar_process.hpp"
#include "media/commands.hpp"
#include "plugins/commands.hpp"
#include "runtime/commands.hpp"
#include "runtime/runtime_launcher.hpp"
#include "runtime/runtime_startup.hpp"
#include "skills/commands.hpp"
#include "store/commands.hpp"
#include "tools/commands.hpp"

namespace kiv {

CommandRegistry all_command_bodies() {
  CommandRegistry registry;
  register_agent_commands(registry);
  register_app_commands(registry);
  register_backend_commands(registry);
  register_files_commands(registry);
  register_harness_commands(registry);
  register_media_commands(registry);
  register_plugins_commands(registry);
  register_runtime_commands(registry);
  register_skills_commands(registry);
  register_store_commands(registry);
  register_tools_commands(registry);
  return registry;
}

StartupSteps all_startup_steps() {
  StartupSteps steps;
  steps.init_files_state = init_kiv_files_state;
  steps.register_harness_state = [](AppHandle& app) {
    register_harness_state(app);
    install_agent_host_executor(app);
    wire_agent_tool_services(app);
  };
  steps.shutdown_harness = [](AppHandle& app) {
    // state() gives null when no HarnessState is registered, and then this step does nothing.
    if (const auto state = app.state<HarnessState>()) shutdown_harness_sidecar(*state->supervisor);
  };
  steps.register_runtime = [](AppHandle& app) {
    register_runtime(app);
    // Registered under AeProjectSource rather than the concrete class, since state() finds a value
    // only by the exact type it was registered with.
    app.manage<AeProjectSource>(std::make_shared<RuntimeAeProjectSource>(managed_runtime_sidecar(app)));
  };
  // The start-up thread: the per-user layout first (its failure is only reported), the
  // installed panel's repair, then the runtime's supervisor.
  steps.start_runtime_thread = [](std::stop_token stop, AppHandle app) {
    // The callable borrows this lambda's own copy of the handle, so it must not be used after
    // start_runtime_thread returns.
    start_runtime_thread(stop, app, [&app]() -> std::expected<void, std::string> {
      if (auto layout = ensure_kiv_files_layout(app, std::nullopt); !layout) return std::unexpected(layout.error());
      return {};
    });
  };
  steps.shutdown_runtime = shutdown_runtime;
  return steps;
}

}  // namespace kiv
