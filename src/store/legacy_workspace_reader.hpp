#pragma once

// Gathers the whole legacy file workspace, every session with its events, for the
// one-time move into the store.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "store/conversation_store.hpp"

namespace kiv {

// The index with full sessions, else the single file, else nothing. Takes the
// workspace files lock; writes nothing.
std::expected<std::optional<Json>, std::string> read_legacy_workspace_for_import(
    ConversationStore& store, const std::filesystem::path& snapshot_path);

}  // namespace kiv
