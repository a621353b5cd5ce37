#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// The plugin commands of the page: list, details, install, update, remove and settings.
void register_plugins_commands(CommandRegistry& registry);

}  // namespace kiv
