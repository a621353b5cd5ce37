#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// The harness's page commands.
void register_harness_commands(CommandRegistry& registry);

}  // namespace kiv
