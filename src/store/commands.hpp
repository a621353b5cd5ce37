#pragma once

#include <memory>

#include "app/app_handle.hpp"
#include "app/command_registry.hpp"
#include "store/conversation_store.hpp"

namespace kiv {

// The conversation store and workspace commands of the page.
void register_store_commands(CommandRegistry& registry);

// The process's store state, registered with the application on first use.
std::shared_ptr<ConversationStore> managed_conversation_store(AppHandle& app);

}  // namespace kiv
