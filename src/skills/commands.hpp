#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// Every page command of the skills folder: installed Skills, their trash and the Zindle
// catalogue, and Skill folders and delivered files described with their SKILL.md.
void register_skills_commands(CommandRegistry& registry);

}  // namespace kiv
