#pragma once

#include "app/app_handle.hpp"
#include "app/command_registry.hpp"

namespace kiv {

// The harness's page commands.
void register_harness_commands(CommandRegistry& registry);

// Creates and registers the harness state in its initial state (a start-up step).
void register_harness_state(AppHandle& app);

}  // namespace kiv
