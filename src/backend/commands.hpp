#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// The page commands of the backend client and the stored sign-in session.
void register_backend_commands(CommandRegistry& registry);

}  // namespace kiv
