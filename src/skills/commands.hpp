#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// The page commands of Skill folders and delivered files described with their SKILL.md.
void register_skills_commands(CommandRegistry& registry);

}  // namespace kiv
