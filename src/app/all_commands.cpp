#include "app/all_commands.hpp"

#include <iostream>

#include "app/app_commands.hpp"
#include "backend/commands.hpp"
#include "files/app_services.hpp"
#include "files/commands.hpp"
#include "harness/commands.hpp"
#include "harness/sidecar_process.hpp"
#include "media/commands.hpp"
#include "plugins/commands.hpp"
#include "skills/skill_commands.hpp"
#include "store/commands.hpp"

namespace kiv {

CommandRegistry all_command_bodies() {
  CommandRegistry registry;
  register_app_commands(registry);
  register_backend_commands(registry);
  register_files_commands(registry);
  register_harness_commands(registry);
  register_media_commands(registry);
  register_plugins_commands(registry);
  register_skill_commands(registry);
  register_store_commands(registry);
  return registry;
}

StartupSteps all_startup_steps() {
  StartupSteps steps;
  steps.init_files_state = init_kiv_files_state;
  steps.register_harness_state = register_harness_state;
  steps.shutdown_harness = [](AppHandle& app) {
    if (const auto state = app.state<HarnessState>()) shutdown_harness_sidecar(*state->supervisor);
  };
  // The start-up thread: the per-user layout first; its failure is only reported.
  steps.start_runtime_thread = [](AppHandle app) {
    if (auto layout = ensure_kiv_files_layout(app, std::nullopt); !layout) {
      std::cerr << "Kiv: storage initialization failed: " << layout.error() << std::endl;
    }
  };
  return steps;
}

}  // namespace kiv
