#pragma once

// The workspace state of an account, saved whole under a revision, and the recovery
// copies that store initialisation set aside.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "store/conversation_store.hpp"

namespace kiv {

std::expected<std::int64_t, std::string> write_workspace_state(ConversationStore& store, const std::filesystem::path& database,
                                                               const Json& account, const Json& state,
                                                               std::int64_t revision);

// {"state", "revision", "recoveries": [{"id": hash, "state"}]}
std::expected<Json, std::string> read_workspace_state(ConversationStore& store, const std::filesystem::path& database, const Json& account);

// [{"originalId", "id": hash, "body"}] ordered by conversation id, then hash.
std::expected<Json, std::string> list_archived_recoveries(ConversationStore& store, const std::filesystem::path& database, const Json& account);

}  // namespace kiv
