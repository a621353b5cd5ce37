#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// The agent tool execution's page command: one model-visible runtime tool run by the page.
void register_agent_commands(CommandRegistry& registry);

}  // namespace kiv
