#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// The composer attachment store's page commands.
void register_media_commands(CommandRegistry& registry);

}  // namespace kiv
