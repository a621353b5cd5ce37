/*
 * Turns the file workspace into one snapshot in which only the active session carries its events.
 * load_workspace_snapshot_files holds the workspace lock while it converts a single file if there
 * is no index, reads the index, repairs it from the single file and from unreferenced bodies, and
 * assembles the sessions. The repair steps change the index in memory by reference, and a changed
 * index is written back before the load goes on. Moving the single file or removing its backup
 * comes last, so an earlier failure leaves both where they were.
 */
#include "store/workspace_snapshot_load.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "platform/private_files.hpp"
#include "store/durable_files.hpp"
#include "store/legacy_workspace_files.hpp"
#include "store/store_error.hpp"
#include "base/json_strict_equal.hpp"
#include "store/store_json.hpp"
#include "store/store_paths.hpp"

namespace kiv {

namespace {

// Entries without a string id are skipped. The sorted order of the set is what lets
// backup_is_covered use std::includes.
std::set<std::string> session_ids(const Json& sessions) {
  std::set<std::string> ids;
  for (const Json& session : sessions) {
    if (const Json& id = member_or_null(session, "id"); id.is_string()) ids.insert(id.get<std::string>());
  }
  return ids;
}

// A save can write an index beside a single file it never converted. The single file's
// loaded sessions that the index lacks are written into it before the single file is
// moved aside, so the workspace keeps them. A single file of another account, or one
// that cannot be read, is left to its backup.
std::expected<void, std::string> convert_sessions_missing_from_index(const std::filesystem::path& snapshot_path,
                                                                     Json& index) {
  auto single = read_single_file_workspace(snapshot_path);
  if (!single || !json_strict_equal(member_or_null(*single, "account"), member_or_null(index, "account"))) return {};
  const auto known = session_ids(index["sessions"]);
  bool added = false;
  for (const Json& session : single->at("sessions")) {
    // A session marked historyLoaded false has no history here to convert, so it is passed over; a
    // missing or non-boolean mark counts as loaded.
    const Json& loaded = member_or_null(session, "historyLoaded");
    if (known.contains(session.at("id").get<std::string>()) || (loaded.is_boolean() && !loaded.get<bool>())) continue;
    Json entry = summarize_workspace_session(session);
    // An entry joins the index only after its session was stored. The index file is rewritten once
    // after the loop, so a failure here returns before that write.
    if (auto written = store_loaded_session(snapshot_path, session, entry); !written) {
      return std::unexpected(written.error());
    }
    index["sessions"].push_back(std::move(entry));
    added = true;
  }
  if (!added) return {};
  auto bytes = to_json_text(index);
  if (!bytes) return std::unexpected(bytes.error());
  return write_private_file_atomically(workspace_index_path(snapshot_path), *bytes);
}

// Replaces entries whose body an interrupted save left unreferenced with a newer one;
// answers whether any entry changed.
bool adopt_newer_orphans(const std::filesystem::path& snapshot_path, Json& index) {
  Json& entries = index["sessions"];
  const auto orphans = list_orphan_bodies(snapshot_path, collect_session_file_names(entries));
  // Holds pointers into orphans, so that vector must stay unchanged while the map is in use. For
  // each id the body modified last wins; on a tie the one listed first stays.
  std::map<std::string, const OrphanBody*> latest;
  for (const auto& orphan : orphans) {
    const Json& id = member_or_null(orphan.body, "id");
    if (!id.is_string() || !member_or_null(orphan.body, "events").is_array()) continue;
    auto [slot, inserted] = latest.try_emplace(id.get<std::string>(), &orphan);
    if (!inserted && orphan.modified > slot->second->modified) slot->second = &orphan;
  }
  bool replaced = false;
  for (Json& entry : entries) {
    const Json& id = member_or_null(entry, "id");
    if (!id.is_string()) continue;
    const auto found = latest.find(id.get<std::string>());
    if (found == latest.end()) continue;
    const OrphanBody& candidate = *found->second;
    // Adoption needs two signs of being newer: a later file time and a greater updatedAt. If the
    // entry's own file has no path or no readable time, the updatedAt test alone decides.
    if (auto own = workspace_session_file_path(snapshot_path, entry); own) {
      if (const auto own_time = modified_time(*own); own_time && *own_time >= candidate.modified) continue;
    }
    const Json& entry_updated = member_or_null(entry, "updatedAt");
    const Json& candidate_updated = member_or_null(candidate.body, "updatedAt");
    // The texts are compared byte by byte, which matches time order only while both use the same
    // sortable format. Equal or non-string values keep the present entry.
    if (!entry_updated.is_string() || !candidate_updated.is_string() ||
        candidate_updated.get_ref<const std::string&>() <= entry_updated.get_ref<const std::string&>()) {
      continue;
    }
    Json adopted = summarize_workspace_session(candidate.body);
    adopted["file"] = candidate.name;
    // For these four members the index wins over the adopted body, absence included: if the entry
    // has no title, a title found in the body is erased too.
    for (const char* key : {"title", "kivAvatar", "modelId", "modelUnavailable"}) {
      if (entry.contains(key)) {
        adopted[key] = entry[key];
      } else {
        adopted.erase(key);
      }
    }
    entry = std::move(adopted);
    replaced = true;
  }
  return replaced;
}

// An entry whose path cannot be derived or whose file cannot be examined counts as missing, which
// keeps the backup. An empty list answers true.
bool every_body_present(const std::filesystem::path& snapshot_path, const Json& entries) {
  return std::all_of(entries.begin(), entries.end(), [&](const Json& entry) {
    auto path = workspace_session_file_path(snapshot_path, entry);
    std::error_code error;
    return path && std::filesystem::is_regular_file(*path, error);
  });
}

// The backup may go only when the index holds every session it does.
bool backup_is_covered(const std::filesystem::path& snapshot_path, const Json& entries) {
  auto backup = read_workspace_json(workspace_snapshot_backup_path(snapshot_path));
  // A backup that cannot be read or validated counts as not covered, so it is kept.
  if (!backup || !validate_workspace_sessions(*backup)) return false;
  const auto indexed = session_ids(entries);
  const auto kept = session_ids(backup->at("sessions"));
  // Only ids are compared: a backup with a and b is covered by an index with a, b and c, but not
  // by one with a and c.
  return std::includes(indexed.begin(), indexed.end(), kept.begin(), kept.end());
}

// The active session whole, every other one as its summary marked unloaded.
std::expected<Json, std::string> assemble_sessions(const std::filesystem::path& snapshot_path, const Json& entries,
                                                   const std::string& active) {
  Json sessions = Json::array();
  // The order of the index is kept. A failure to read the active session fails the whole load,
  // while the others are built from their index entries alone, with empty events standing for
  // history not yet loaded.
  for (const Json& entry : entries) {
    if (member_or_null(entry, "id") == active) {
      auto merged = read_workspace_session_file(snapshot_path, entry);
      if (!merged) return merged;
      sessions.push_back(std::move(*merged));
    } else {
      Json summary = summarize_workspace_session(entry);
      summary["events"] = Json::array();
      summary["historyLoaded"] = false;
      sessions.push_back(std::move(summary));
    }
  }
  return sessions;
}

// Falls back to the first entry when the stored id is not a string or names no entry. The list
// must hold at least one session, since at(0) has no fallback for an empty one.
std::string active_session_id(const Json& index) {
  const Json& active = member_or_null(index, "activeSessionId");
  for (const Json& entry : index.at("sessions")) {
    if (active.is_string() && member_or_null(entry, "id") == active) return active.get<std::string>();
  }
  const Json& first = member_or_null(index.at("sessions").at(0), "id");
  return first.is_string() ? first.get<std::string>() : std::string();
}

// Moves the single file aside once its content is in the index, or retires an older
// backup in a later run once the index holds everything it held.
std::expected<void, std::string> settle_single_file(ConversationStore& store,
                                                    const std::filesystem::path& snapshot_path,
                                                    bool backup_may_retire) {
  // This lock guards the list of backed-up indexes and is taken while the caller already holds
  // workspace_files_lock; code that needs both must keep that order.
  auto guard = store.backed_up_indexes_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  const auto index_path = workspace_index_path(snapshot_path);
  const auto backup_path = workspace_snapshot_backup_path(snapshot_path);
  if (path_exists(snapshot_path)) {
    if (auto moved = rename_replacing(snapshot_path, backup_path); !moved) {
      return std::unexpected("failed to back up legacy workspace: " + moved.error());
    }
    // Remembering the index path makes later loads with the same store keep the backup just made.
    store.backed_up_workspace_indexes.push_back(index_path);
    return {};
  }
  const auto& made_this_run = store.backed_up_workspace_indexes;
  if (backup_may_retire && std::find(made_this_run.begin(), made_this_run.end(), index_path) == made_this_run.end()) {
    if (auto removed = remove_if_present(backup_path); !removed) {
      return std::unexpected("failed to retire workspace backup: " + removed.error());
    }
  }
  return {};
}

}  // namespace

std::expected<Json, std::string> load_workspace_snapshot_files(ConversationStore& store,
                                                               const std::filesystem::path& snapshot_path) {
  // Held until the function returns, so the index cannot change under another holder of this lock
  // between the steps below.
  auto guard = store.workspace_files_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  const auto index_path = workspace_index_path(snapshot_path);
  const Json path_text = display_path(index_path);
  // Noted before the conversion below, so that a single file converted in this call is not merged
  // into its own index a second time.
  const bool converting = !path_exists(index_path);
  if (converting) {
    // With neither an index nor a single file there is nothing to load, which is a null snapshot
    // and not an error.
    if (!path_exists(snapshot_path)) return Json{{"path", path_text}, {"snapshot", nullptr}};
    auto single = read_single_file_workspace(snapshot_path);
    if (!single) return single;
    if (auto written = write_workspace_snapshot(snapshot_path, std::move(*single)); !written) return written;
  }
  auto index = read_workspace_index(snapshot_path);
  if (!index) return index;
  if (!converting && path_exists(snapshot_path)) {
    if (auto converted = convert_sessions_missing_from_index(snapshot_path, *index); !converted) {
      return std::unexpected(converted.error());
    }
  }
  if (adopt_newer_orphans(snapshot_path, *index)) {
    auto bytes = to_json_text(*index);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = write_private_file_atomically(index_path, *bytes); !written) {
      return std::unexpected(written.error());
    }
  }
  const std::string active = active_session_id(*index);
  // Judged after the repairs, so that adopted and converted sessions count, and before the index
  // is moved from below. Without a backup the two costlier checks are skipped.
  const bool backup_may_retire = path_exists(workspace_snapshot_backup_path(snapshot_path)) &&
                                 every_body_present(snapshot_path, index->at("sessions")) &&
                                 backup_is_covered(snapshot_path, index->at("sessions"));
  auto sessions = assemble_sessions(snapshot_path, index->at("sessions"), active);
  if (!sessions) return sessions;
  // Has to follow the assembly: if the active session cannot be read, the load has already
  // returned with the single file and the backup untouched.
  if (auto settled = settle_single_file(store, snapshot_path, backup_may_retire); !settled) {
    return std::unexpected(settled.error());
  }
  // The snapshot keeps the index's other members as they are; the active id and the session list
  // are replaced, because the stored id may have been stale and the entries lack the events.
  Json snapshot = std::move(*index);
  snapshot["activeSessionId"] = active;
  snapshot["sessions"] = std::move(*sessions);
  return Json{{"path", path_text}, {"snapshot", std::move(snapshot)}};
}

}  // namespace kiv
