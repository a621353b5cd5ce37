#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// The page commands of the per-user files: paths, layout, project files, account
// memory, the memory tool, recent references, profile, memory sync, Dock and notes.
void register_files_commands(CommandRegistry& registry);

}  // namespace kiv
