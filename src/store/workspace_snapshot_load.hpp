#pragma once

// Loading the legacy file workspace as one snapshot for the page: converting the
// single file, adopting newer unreferenced bodies and retiring the single file's backup.
#include <expected>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "store/conversation_store.hpp"

namespace kiv {

// {"path": index path, "snapshot": the assembled snapshot or null}
std::expected<Json, std::string> load_workspace_snapshot_files(ConversationStore& store,
                                                               const std::filesystem::path& snapshot_path);

}  // namespace kiv
