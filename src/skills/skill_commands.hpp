#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// The page commands of installed Skills, the Skill trash and the Zindle catalogue.
void register_skill_commands(CommandRegistry& registry);

}  // namespace kiv
