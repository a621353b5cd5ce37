#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// The page's attachment uploads to Kiv-Server (multipart and presigned) and deletion.
void register_attachment_commands(CommandRegistry& registry);

}  // namespace kiv
