#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// The runtime's page commands: runtime status and probe, the agent's tool catalogue, the
// After Effects references and the panel commands.
void register_runtime_commands(CommandRegistry& registry);

}  // namespace kiv
