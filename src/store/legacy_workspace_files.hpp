#pragma once

// The legacy file workspace: workspace-index.json, one content-addressed body per
// session in the folder "sessions", and the older single file workspace-snapshot.json.
// Every operation here expects the caller to hold the workspace files lock unless it
// takes the lock itself.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "store/conversation_store.hpp"

namespace kiv {

// The members that travel between a session and its index entry, in this order.
inline constexpr std::array<std::string_view, 10> kSummaryKeys = {
    "id",        "title",  "kivAvatar", "modelId", "modelUnavailable", "createdAt",
    "updatedAt", "status", "serverConversationId", "backgroundAgents"};

std::filesystem::path workspace_index_path(const std::filesystem::path& snapshot_path);
std::filesystem::path workspace_sessions_dir(const std::filesystem::path& snapshot_path);
std::filesystem::path workspace_snapshot_backup_path(const std::filesystem::path& snapshot_path);

std::expected<Json, std::string> read_workspace_json(const std::filesystem::path& path);

// The whole index, with formatVersion 2 and a valid session list.
std::expected<Json, std::string> read_workspace_index(const std::filesystem::path& snapshot_path);

// The single file workspace-snapshot.json, checked as a whole workspace with the
// events of every session.
std::expected<Json, std::string> read_single_file_workspace(const std::filesystem::path& snapshot_path);

// Checks the "sessions" member of an index or a snapshot.
std::expected<void, std::string> validate_workspace_sessions(const Json& value);

// 64 hexadecimal digits (either case) followed by ".json".
bool is_session_file_name(std::string_view name);

std::expected<std::filesystem::path, std::string> workspace_session_file_path(
    const std::filesystem::path& snapshot_path, const Json& entry);

// Copies the listed members of the entry over the body; a text modelId without any
// modelUnavailable in the entry drops the body's modelUnavailable.
void lay_entry_over(Json& body, const Json& entry, std::span<const std::string_view> keys);

// The body of an entry with the entry's summary members (all but status) over it.
std::expected<Json, std::string> read_workspace_session_file(const std::filesystem::path& snapshot_path,
                                                             const Json& entry);

Json summarize_workspace_session(const Json& session);

std::set<std::string> collect_session_file_names(const Json& entries);

// A body file in "sessions" that no index entry names, whose name is the digest of
// its bytes and whose content is a JSON object.
struct OrphanBody {
  std::string name;
  Json body;
  std::filesystem::file_time_type modified;
};

// The unreferenced bodies of the folder "sessions" in listing order; files that fail a
// test, and a folder that cannot be listed, are passed over.
std::vector<OrphanBody> list_orphan_bodies(const std::filesystem::path& snapshot_path,
                                           const std::set<std::string>& referenced);

// The last-write time of a file, when its metadata can be read.
std::optional<std::filesystem::file_time_type> modified_time(const std::filesystem::path& path);

// Writes the session bodies, then the index, then removes the bodies that the same
// account's replaced index named and the new one does not; answers {"bytesWritten",
// "ok", "path"}. The caller holds the workspace files lock.
std::expected<Json, std::string> write_workspace_snapshot(const std::filesystem::path& snapshot_path, Json snapshot);

// Writes the body of a loaded session (unless a file of that name exists) and sets the
// entry's "file"; answers the number of bytes written.
std::expected<std::size_t, std::string> store_loaded_session(const std::filesystem::path& snapshot_path,
                                                             const Json& session, Json& entry);

std::expected<Json, std::string> save_workspace_snapshot_locked(ConversationStore& store,
                                                                const std::filesystem::path& snapshot_path,
                                                                Json snapshot);

// One session, merged with its entry, for an account that owns the index.
std::expected<Json, std::string> read_workspace_session(ConversationStore& store,
                                                        const std::filesystem::path& snapshot_path,
                                                        const std::string& id, const Json& account);

}  // namespace kiv
