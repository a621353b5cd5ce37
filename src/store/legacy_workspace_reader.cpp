/*
 * Loads the file workspace as one JSON value for import, with full session bodies in place of
 * index entries. It prefers the index and turns to the single file only when no index exists. For
 * each entry the named body is read first, then an unreferenced copy of the same session replaces
 * it if that copy is newer. The lock is held throughout, so listing and reading see one state.
 */
#include "store/legacy_workspace_reader.hpp"

#include "store/legacy_workspace_files.hpp"
#include "base/json_strict_equal.hpp"
#include "store/store_json.hpp"
#include "store/store_paths.hpp"

namespace kiv {

namespace {

// The newest unreferenced copy of the entry's session: same id, an events list, a later
// "updatedAt" text and a later modification time than the body it would replace.
const OrphanBody* newer_session_copy(const std::vector<OrphanBody>& orphans, const Json& entry,
                                     std::optional<std::filesystem::file_time_type> newest) {
  const OrphanBody* chosen = nullptr;
  const Json& entry_updated = member_or_null(entry, "updatedAt");
  for (const auto& orphan : orphans) {
    const Json& updated = member_or_null(orphan.body, "updatedAt");
    if (!json_strict_equal(member_or_null(orphan.body, "id"), member_or_null(entry, "id")) ||
        !member_or_null(orphan.body, "events").is_array() || !updated.is_string() || !entry_updated.is_string() ||
        updated.get_ref<const std::string&>() <= entry_updated.get_ref<const std::string&>() ||
        (newest && orphan.modified <= *newest)) {
      continue;
    }
    chosen = &orphan;
    // Raising the bar makes the latest file win in any listing order: with a body at time 10 and
    // copies at 12, 11 and 15, it takes 12, skips 11 and ends with 15. If the body's time is
    // unknown, the first copy that passes the other tests sets the bar.
    newest = orphan.modified;
  }
  return chosen;
}

std::expected<Json, std::string> read_indexed_workspace(const std::filesystem::path& snapshot_path) {
  auto index = read_workspace_index(snapshot_path);
  if (!index) return index;
  const auto orphans = list_orphan_bodies(snapshot_path, collect_session_file_names(index->at("sessions")));
  // "updatedAt" is left out, so an adopted copy keeps its own later stamp while its title and
  // model selection follow the index.
  static constexpr std::array<std::string_view, 8> kCopyKeys = {
      "id", "title", "kivAvatar", "modelId", "modelUnavailable", "createdAt", "serverConversationId",
      "backgroundAgents"};
  Json sessions = Json::array();
  for (const Json& entry : index->at("sessions")) {
    // The indexed body must be readable even when a newer copy exists; one failure ends the whole
    // read.
    auto session = read_workspace_session_file(snapshot_path, entry);
    if (!session) return session;
    auto path = workspace_session_file_path(snapshot_path, entry);
    if (!path) return std::unexpected(path.error());
    if (const OrphanBody* copy = newer_session_copy(orphans, entry, modified_time(*path))) {
      Json body = copy->body;
      lay_entry_over(body, entry, kCopyKeys);
      session = std::move(body);
    }
    sessions.push_back(std::move(*session));
  }
  (*index)["sessions"] = std::move(sessions);
  return index;
}

}  // namespace

std::expected<std::optional<Json>, std::string> read_legacy_workspace_for_import(
    ConversationStore& store, const std::filesystem::path& snapshot_path) {
  auto guard = store.workspace_files_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  // An index that exists but cannot be read is an error, not a reason to use the older single
  // file.
  if (path_exists(workspace_index_path(snapshot_path))) {
    auto workspace = read_indexed_workspace(snapshot_path);
    if (!workspace) return std::unexpected(workspace.error());
    return std::optional<Json>(std::move(*workspace));
  }
  // Neither file being present is a normal result: an empty optional, distinct from an error.
  if (!path_exists(snapshot_path)) return std::optional<Json>();
  auto single = read_single_file_workspace(snapshot_path);
  if (!single) return std::unexpected(single.error());
  return std::optional<Json>(std::move(*single));
}

}  // namespace kiv
