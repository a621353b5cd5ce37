#pragma once

// Fills the agent's tool services with the features that carry them out: the core tools,
// their readable folders and the craft candidate store.
#include "app/app_handle.hpp"

namespace kiv {

void wire_agent_tool_services(AppHandle& app);

}  // namespace kiv
