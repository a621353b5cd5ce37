#include "app/all_commands.hpp"

#include "app/app_commands.hpp"

namespace kiv {

CommandRegistry all_command_bodies() {
  CommandRegistry registry;
  register_app_commands(registry);
  return registry;
}

StartupSteps all_startup_steps() { return {}; }

}  // namespace kiv
