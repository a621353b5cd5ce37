#pragma once

// The desktop's side of memory sync: a snapshot of an account's sync objects (profile,
// Dock, memory files) with its sync bookkeeping, and the commit of one outcome.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "files/files_state.hpp"
#include "files/memory_event.hpp"

namespace kiv {

// "sync-state.json" or "memory-deletions.json" of the account, as stored ({} when missing).
std::expected<Json, std::string> read_memory_sync_metadata(const std::filesystem::path& root,
                                                           std::string_view account_id, std::string_view file_name);

// The sync content of one object, none when the object does not exist.
std::expected<std::optional<std::string>, std::string> memory_sync_item(const std::filesystem::path& root,
                                                                        std::string_view account_id,
                                                                        std::string_view name);

// Core routines; the caller holds the lock.
std::expected<Json, std::string> memory_sync_snapshot_state(KivFilesState& state, std::string_view account_id);
std::expected<void, std::string> commit_memory_sync(KivFilesState& state, std::string_view account_id,
                                                    const Json& request);

// The operations behind the two commands. A Dock reconcile that pulls the panel's copy
// into the account's dock.json announces it with a null payload, from inside the lock.
std::expected<Json, std::string> memory_sync_snapshot(const std::shared_ptr<KivFilesState>& state,
                                                      std::string_view account_id, const EmitMemoryChanged& emit);
std::expected<Json, std::string> memory_sync_commit(const std::shared_ptr<KivFilesState>& state,
                                                    std::string_view account_id, const Json& request,
                                                    const EmitMemoryChanged& emit);

}  // namespace kiv
