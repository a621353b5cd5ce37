/*
 * Declares the function that adds the tool commands to a registry.
 */
#pragma once

#include "app/command_registry.hpp"

namespace kiv {

void register_tools_commands(CommandRegistry& registry);

}  // namespace kiv
