#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// The page's image and 3D job commands: create, read, reuse rejection, library settings
// and the two result downloads.
void register_media_job_commands(CommandRegistry& registry);

}  // namespace kiv
