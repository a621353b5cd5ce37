/*
 * Keeps a workspace on disk as one index plus a body file for each session, where a body's name is
 * the SHA-256 of its bytes. Saving checks the snapshot, writes the bodies, then the index that
 * names them, and deletes replaced bodies last, so an index on disk does not name a body still to
 * be written. Reading goes the other way: index, entry, checked file name, body, and then the
 * entry's members laid over the body. Failures come back as error text. Only the two functions
 * that receive the store take the workspace files lock; the rest share its protection through
 * their caller.
 */
#include "store/legacy_workspace_files.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "store/store_error.hpp"
#include "base/json_strict_equal.hpp"
#include "store/store_json.hpp"
#include "store/store_paths.hpp"

namespace kiv {

namespace {

std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path) {
  std::error_code error;
  // On some platforms a directory opens as a stream and fails only when read, so it is turned away
  // here with a clear error text.
  if (std::filesystem::is_directory(path, error)) return std::unexpected(os_error_text(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error_text(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(os_error_text(errno));
  return bytes;
}

// An unsigned value is accepted before the signed read, because a number above the signed 64-bit
// range would not survive that conversion.
bool is_non_negative_integer(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// A missing or non-boolean member does not count as false. A session without "historyLoaded" is
// therefore saved as a loaded one, and one without "modelSelectionChanged" keeps the selection it
// came with.
bool is_false(const Json& value) { return value.is_boolean() && !value.get<bool>(); }

// For modelId and then modelUnavailable: the target takes the source's member, or
// loses its own when the source has none.
void take_model_selection(Json& target, const Json& source) {
  // The two members move as a pair, so that a "modelUnavailable" belonging to the old model is not
  // left beside a new "modelId".
  for (const char* key : {"modelId", "modelUnavailable"}) {
    if (source.contains(key)) {
      target[key] = source[key];
    } else {
      target.erase(key);
    }
  }
}

std::expected<std::size_t, std::string> write_new_file(const std::filesystem::path& path, const std::string& bytes) {
  if (auto written = write_private_file_atomically(path, bytes); !written) return std::unexpected(written.error());
  return bytes.size();
}

// Removes the bodies that the replaced index of the same account named and the new
// index no longer names. A save never removes any other file of "sessions": bodies of
// another account's workspace (which may never have been imported into the store) stay
// even after their index has been replaced, and so do bodies of unknown origin, which a
// later load may adopt.
void remove_replaced_bodies(const std::filesystem::path& snapshot_path, const std::set<std::string>& previous,
                            const std::set<std::string>& referenced) {
  for (const auto& name : previous) {
    // The name test keeps a stored "file" such as "../x" from reaching outside "sessions".
    if (referenced.contains(name) || !is_session_file_name(name)) continue;
    // A failed removal does not fail the save: the new index is already in place and does not name
    // this file, so at worst an unreferenced body stays behind.
    std::error_code ignored;
    std::filesystem::remove(workspace_sessions_dir(snapshot_path) / name, ignored);
  }
}

}  // namespace

std::filesystem::path workspace_index_path(const std::filesystem::path& snapshot_path) {
  return snapshot_path.parent_path() / "workspace-index.json";
}

std::filesystem::path workspace_sessions_dir(const std::filesystem::path& snapshot_path) {
  return snapshot_path.parent_path() / "sessions";
}

std::filesystem::path workspace_snapshot_backup_path(const std::filesystem::path& snapshot_path) {
  std::filesystem::path backup = snapshot_path;
  // Only the last extension is replaced: "workspace-snapshot.json" becomes
  // "workspace-snapshot.json.bak" in the same folder.
  backup.replace_extension("json.bak");
  return backup;
}

std::expected<Json, std::string> read_workspace_json(const std::filesystem::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return std::unexpected("failed to read workspace " + display_path(path) + ": " + bytes.error());
  auto value = parse_json_text(*bytes);
  if (!value) return std::unexpected("invalid workspace JSON " + display_path(path) + ": " + value.error());
  return value;
}

std::expected<Json, std::string> read_workspace_index(const std::filesystem::path& snapshot_path) {
  auto index = read_workspace_json(workspace_index_path(snapshot_path));
  if (!index) return index;
  const Json& version = member_or_null(*index, "formatVersion");
  // The type test comes first, so a version stored as text or as 2.0 is refused instead of being
  // converted.
  if (!version.is_number_integer() || version.get<std::int64_t>() != 2) {
    return store_error("unsupported workspace index version");
  }
  if (auto valid = validate_workspace_sessions(*index); !valid) return std::unexpected(valid.error());
  return index;
}

std::expected<Json, std::string> read_single_file_workspace(const std::filesystem::path& snapshot_path) {
  auto single = read_workspace_json(snapshot_path);
  if (!single) return single;
  if (auto valid = validate_workspace_sessions(*single); !valid) return std::unexpected(valid.error());
  // The single file carries the events inline, so they are checked here. An index has no events in
  // its entries; read_workspace_session_file checks them when it opens the body.
  for (const Json& session : single->at("sessions")) {
    if (!member_or_null(session, "events").is_array()) return store_error("invalid legacy workspace session events");
  }
  return single;
}

// Later code reads "sessions" and each "id" with unchecked access and keys a map by id, so it
// depends on this check having passed: a non-empty array whose ids are unique, non-empty text.
std::expected<void, std::string> validate_workspace_sessions(const Json& value) {
  const Json& sessions = member_or_null(value, "sessions");
  if (!sessions.is_array()) return store_error("workspace sessions must be an array");
  if (sessions.empty()) return store_error("workspace must contain a session");
  std::set<std::string> seen;
  for (const Json& session : sessions) {
    const Json& id = member_or_null(session, "id");
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) return store_error("invalid workspace session id");
    // The insert both records the id and detects a repeat: for "a", "b", "a" the third insert
    // reports false and the whole list is refused.
    if (!seen.insert(id.get<std::string>()).second || !member_or_null(session, "title").is_string()) {
      return store_error("invalid or duplicate workspace session");
    }
  }
  return {};
}

bool is_session_file_name(std::string_view name) {
  constexpr std::string_view kExtension = ".json";
  // The length must be exactly 64 + 5 = 69 characters. As the first 64 must then be hexadecimal
  // digits, no path separator or ".." can pass.
  if (name.size() != 64 + kExtension.size() || !name.ends_with(kExtension)) return false;
  for (const char c : name.substr(0, 64)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::expected<std::filesystem::path, std::string> workspace_session_file_path(
    const std::filesystem::path& snapshot_path, const Json& entry) {
  const Json& file = member_or_null(entry, "file");
  if (!file.is_string()) return store_error("missing workspace session file");
  const auto& name = file.get_ref<const std::string&>();
  // The name comes from a stored entry, so it is tested before it is joined to the folder; "../x"
  // gives an error and no path.
  if (!is_session_file_name(name)) return store_error("invalid workspace session file");
  return workspace_sessions_dir(snapshot_path) / name;
}

void lay_entry_over(Json& body, const Json& entry, std::span<const std::string_view> keys) {
  // This runs before the copy loop. With "modelId" "m" in the entry and only the body holding
  // "modelUnavailable", the loop alone would set "m" and leave the old mark beside it. Members the
  // entry lacks otherwise keep the body's value.
  if (member_or_null(entry, "modelId").is_string() && !entry.contains("modelUnavailable")) {
    body.erase("modelUnavailable");
  }
  for (const auto key : keys) {
    if (const auto found = entry.find(key); found != entry.end()) body[std::string(key)] = *found;
  }
}

std::expected<Json, std::string> read_workspace_session_file(const std::filesystem::path& snapshot_path,
                                                             const Json& entry) {
  auto path = workspace_session_file_path(snapshot_path, entry);
  if (!path) return std::unexpected(path.error());
  auto body = read_workspace_json(*path);
  if (!body) return body;
  // A body that belongs to another session, or has no events list, is refused before the entry is
  // laid over it; afterwards the ids would be equal in any case.
  if (!body->is_object() || !json_strict_equal(member_or_null(*body, "id"), member_or_null(entry, "id")) ||
      !member_or_null(*body, "events").is_array()) {
    return store_error("workspace session content does not match its index");
  }
  // The entry wins for these members because saving an unloaded session rewrites only its entry,
  // so the title or model in the body may be older.
  static constexpr std::array<std::string_view, 9> kMergedKeys = {
      "id", "title", "kivAvatar", "modelId", "modelUnavailable", "createdAt", "updatedAt", "serverConversationId",
      "backgroundAgents"};
  lay_entry_over(*body, entry, kMergedKeys);
  return body;
}

Json summarize_workspace_session(const Json& session) {
  Json entry = Json::object();
  for (const auto key : kSummaryKeys) {
    if (const auto found = session.find(key); found != session.end()) entry[std::string(key)] = *found;
  }
  // A loaded session's count is taken from its list, so three queued messages give 3 even if a
  // different count is also present. Without a list, the count carried by the session is kept,
  // unless it is negative or not an integer, in which case the entry has none.
  if (const Json& queued = member_or_null(session, "queuedMessages"); queued.is_array()) {
    entry["queuedMessageCount"] = queued.size();
  } else if (const Json& count = member_or_null(session, "queuedMessageCount"); is_non_negative_integer(count)) {
    entry["queuedMessageCount"] = count;
  }
  return entry;
}

std::set<std::string> collect_session_file_names(const Json& entries) {
  std::set<std::string> names;
  for (const Json& entry : entries) {
    if (const Json& file = member_or_null(entry, "file"); file.is_string()) names.insert(file.get<std::string>());
  }
  return names;
}

std::optional<std::filesystem::file_time_type> modified_time(const std::filesystem::path& path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return time;
}

std::vector<OrphanBody> list_orphan_bodies(const std::filesystem::path& snapshot_path,
                                           const std::set<std::string>& referenced) {
  std::vector<OrphanBody> orphans;
  std::error_code error;
  std::filesystem::directory_iterator listing(workspace_sessions_dir(snapshot_path), error);
  if (error) return orphans;
  for (const auto& file : listing) {
    std::string name = decode_utf8_lossy(file.path().filename().native());
    if (referenced.contains(name) || !is_session_file_name(name)) continue;
    const auto modified = modified_time(file.path());
    auto bytes = read_bytes(file.path());
    // Recomputing the digest passes over a file that was cut short or edited after it was named.
    // The modification time is required too, because the choice between copies compares it.
    if (!modified || !bytes || sha256_hex(*bytes) + ".json" != name) continue;
    auto body = parse_json_text(*bytes);
    if (!body || !body->is_object()) continue;
    orphans.push_back({std::move(name), std::move(*body), *modified});
  }
  return orphans;
}

std::expected<std::size_t, std::string> store_loaded_session(const std::filesystem::path& snapshot_path,
                                                             const Json& session, Json& entry) {
  if (!member_or_null(session, "events").is_array()) return store_error("workspace session events must be an array");
  Json body = session;
  // These members describe the state of a save, not the conversation. They go before the digest is
  // taken, so the same content gets the same file name whether or not they were present.
  for (const char* key : {"historyLoaded", "queuedMessageCount", "modelSelectionChanged"}) body.erase(key);
  // The caller may have put the stored model selection into the entry. Taking it over before
  // hashing keeps body and index in agreement.
  take_model_selection(body, entry);
  auto bytes = to_json_text(body);
  if (!bytes) return std::unexpected(bytes.error());
  entry["file"] = sha256_hex(*bytes) + ".json";
  auto path = workspace_session_file_path(snapshot_path, entry);
  if (!path) return std::unexpected(path.error());
  // The name is derived from the content, so an existing file of that name is taken to hold these
  // bytes already and nothing is written.
  if (path_exists(*path)) return 0;
  return write_new_file(*path, *bytes);
}

std::expected<Json, std::string> write_workspace_snapshot(const std::filesystem::path& snapshot_path, Json snapshot) {
  if (auto valid = validate_workspace_sessions(snapshot); !valid) return std::unexpected(valid.error());
  const auto index_path = workspace_index_path(snapshot_path);
  std::optional<Json> stored_index;
  if (path_exists(index_path)) {
    auto read = read_workspace_index(snapshot_path);
    // An existing index that cannot be read or has another version stops the save before any file
    // is written, so it is not overwritten.
    if (!read) return read;
    stored_index = std::move(*read);
  }
  // When this is false, stored entries are not consulted and no body is removed at the end.
  const bool same_account =
      stored_index && json_strict_equal(member_or_null(*stored_index, "account"), member_or_null(snapshot, "account"));
  // The pointers refer into stored_index, which must stay unchanged while this map is in use.
  std::map<std::string, const Json*> stored_entries;
  if (same_account) {
    for (const Json& entry : stored_index->at("sessions")) stored_entries[entry.at("id").get<std::string>()] = &entry;
  }

  Json entries = Json::array();
  std::size_t bytes_written = 0;
  for (const Json& session : snapshot.at("sessions")) {
    Json entry = summarize_workspace_session(session);
    const auto stored = stored_entries.find(session.at("id").get<std::string>());
    const Json* stored_entry = stored == stored_entries.end() ? nullptr : stored->second;
    // With the flag explicitly false, the stored selection beats the snapshot's: stored "a" and
    // incoming "b" give "a". With the flag true or missing, "b" stays.
    if (stored_entry && is_false(member_or_null(session, "modelSelectionChanged")) &&
        member_or_null(*stored_entry, "modelId").is_string()) {
      take_model_selection(entry, *stored_entry);
    }
    if (is_false(member_or_null(session, "historyLoaded"))) {
      if (stored_entry == nullptr) {
        // An unloaded session brings no events to write. If the same account's index no longer
        // lists it, it is left out of the new index; with no index, or another account's, the save
        // fails instead.
        if (same_account) continue;
        return store_error("cannot save an unloaded session without its stored body");
      }
      auto body_path = workspace_session_file_path(snapshot_path, *stored_entry);
      if (!body_path) return std::unexpected(body_path.error());
      std::error_code error;
      // The stored body is reused by name without being read, so its presence is confirmed before
      // the new index refers to it.
      if (!std::filesystem::is_regular_file(*body_path, error)) return store_error("stored workspace session is missing");
      entry["file"] = stored_entry->at("file");
    } else {
      auto written = store_loaded_session(snapshot_path, session, entry);
      if (!written) return std::unexpected(written.error());
      bytes_written += *written;
    }
    entries.push_back(std::move(entry));
  }
  // Every session may have been skipped above, and an index with an empty list would be refused by
  // the next read.
  if (entries.empty()) return store_error("workspace must contain a session");

  const auto referenced = collect_session_file_names(entries);
  snapshot["sessions"] = std::move(entries);
  snapshot["formatVersion"] = 2;
  // The snapshot's other top-level members, such as "account", go into the index as they are. If
  // the result equals the stored index it is not rewritten, so a save that changes nothing reports
  // 0 bytes.
  if (!stored_index || !json_strict_equal(*stored_index, snapshot)) {
    auto index_bytes = to_json_text(snapshot);
    if (!index_bytes) return std::unexpected(index_bytes.error());
    auto written = write_new_file(index_path, *index_bytes);
    if (!written) return std::unexpected(written.error());
    bytes_written += *written;
  }
  // Removal has to follow the index write. If the save stops earlier, the old index still finds
  // its bodies, and new ones are merely unreferenced.
  if (same_account) {
    remove_replaced_bodies(snapshot_path, collect_session_file_names(stored_index->at("sessions")), referenced);
  }
  return Json{{"bytesWritten", bytes_written}, {"ok", true}, {"path", display_path(index_path)}};
}

std::expected<Json, std::string> save_workspace_snapshot_locked(ConversationStore& store,
                                                                const std::filesystem::path& snapshot_path,
                                                                Json snapshot) {
  // The guard lives until the function returns, so reading the old index, writing and removing
  // happen under one lock.
  auto guard = store.workspace_files_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  return write_workspace_snapshot(snapshot_path, std::move(snapshot));
}

std::expected<Json, std::string> read_workspace_session(ConversationStore& store,
                                                        const std::filesystem::path& snapshot_path,
                                                        const std::string& id, const Json& account) {
  auto guard = store.workspace_files_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  auto index = read_workspace_index(snapshot_path);
  if (!index) return index;
  // The account is compared under the same lock that covers the index and body reads, so another
  // holder of the lock cannot replace the index in between.
  if (!json_strict_equal(member_or_null(*index, "account"), account)) return store_error("workspace account changed");
  for (const Json& entry : index->at("sessions")) {
    if (entry.at("id") == id) return read_workspace_session_file(snapshot_path, entry);
  }
  return store_error("workspace session not found");
}

}  // namespace kiv
