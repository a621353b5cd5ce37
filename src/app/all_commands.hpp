#pragma once

#include "app/command_registry.hpp"
#include "app/startup_steps.hpp"

namespace kiv {

// Every feature folder's bodies. A feature folder whose commands.cpp lands adds its
// register_<feature>_commands call to all_commands.cpp and its library to app's DEPS.
CommandRegistry all_command_bodies();

// The start-up and shut-down steps of the subsystems with managed state, as the programs
// run them; a subsystem fills its slot when it lands.
StartupSteps all_startup_steps();

}  // namespace kiv
