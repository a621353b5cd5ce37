/*
 * Moves an account's profile, Dock and memory files in and out of a sync exchange. A snapshot
 * collects the object contents, the stored sync state and the recorded deletions; a commit brings
 * back the new state, at most one changed object and what the caller expected to find, and is
 * refused when the disk has moved on. Both run under the state's lock, and object names pass
 * through resolve_sync_name before a path is used. The Dock is also reconciled with the panel's
 * copy, before a snapshot and around a commit that names it.
 */
#include "files/memory_sync.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "base/bounded_json.hpp"
#include "files/account_memory.hpp"
#include "files/account_paths.hpp"
#include "files/file_io.hpp"
#include "files/profile_document.hpp"
#include "files/user_profile.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "runtime/dock_mirror.hpp"
#include "base/json_members.hpp"
#include "base/json_strict_equal.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

using Result = std::expected<void, std::string>;

// 67108864 bytes are 64 MiB. The state is allowed far more than the 1 MiB of a single object,
// because each of its items may carry a base text of up to that size.
constexpr std::size_t kSyncStateLimit = 67'108'864;
constexpr std::size_t kObjectLimit = 1'048'576;
constexpr std::string_view kMemoryPrefix = "memory/";
constexpr std::string_view kInvalidSyncItem = "Invalid sync item";

enum class ObjectKind { profile, dock, memory };

struct SyncObject {
  ObjectKind kind;
  fs::path path;
  std::string memory_name;  // for memory files: the name below the memory folder
};

// Turns "memory/notes.md" into kind memory with memory_name "notes.md", provided that
// account_memory_file_path accepts the name. The match is exact, so "Dock" is refused, as is any
// name other than profile, dock or one with the memory prefix.
std::expected<SyncObject, std::string> resolve_sync_name(const fs::path& root, std::string_view account_id,
                                                         std::string_view name) {
  if (name == "profile") {
    auto path = account_profile_path(root, account_id);
    if (!path) return std::unexpected(path.error());
    return SyncObject{ObjectKind::profile, std::move(*path), {}};
  }
  if (name == "dock") {
    auto path = account_path(root, account_id, "dock.json");
    if (!path) return std::unexpected(path.error());
    return SyncObject{ObjectKind::dock, std::move(*path), {}};
  }
  if (name.starts_with(kMemoryPrefix)) {
    const std::string_view memory_name = name.substr(kMemoryPrefix.size());
    if (is_conflict_copy(memory_name)) return std::unexpected("Conflict copies do not sync");
    auto path = account_memory_file_path(root, account_id, memory_name);
    if (!path) return std::unexpected(path.error());
    return SyncObject{ObjectKind::memory, std::move(*path), std::string(memory_name)};
  }
  return std::unexpected("Invalid sync name");
}

// Parsed numbers such as 5 are stored unsigned, numbers set from a signed value are signed; both
// are taken. Floating-point values give none, even 2.0.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

bool is_integer_two(const Json& value) { return non_negative_integer(value) == std::uint64_t{2}; }

Result check_sync_item(const fs::path& root, std::string_view account_id, const Json& item) {
  const auto name = item.is_object() ? item.find("name") : item.end();
  if (!item.is_object() || name == item.end() || !name->is_string())
    return std::unexpected(std::string(kInvalidSyncItem));
  if (auto resolved = resolve_sync_name(root, account_id, name->get_ref<const std::string&>()); !resolved) {
    return std::unexpected(resolved.error());
  }
  const auto version = item.find("version");
  const auto base = item.find("base");
  // The version test asks whether there is a number, not what it is, so version 0 passes. With the
  // three members found, a size of 3 rules out any further one:
  // {"name":"dock","version":4,"base":null} is valid, and one more key makes it invalid.
  const bool valid =
      version != item.end() && non_negative_integer(*version) && base != item.end() &&
      (base->is_null() || (base->is_string() && base->get_ref<const std::string&>().size() <= kObjectLimit)) &&
      item.size() == 3;
  if (!valid) return std::unexpected(std::string(kInvalidSyncItem));
  return {};
}

Result check_sync_state(const fs::path& root, std::string_view account_id, const Json* state) {
  const auto invalid = [] { return std::unexpected(std::string("Invalid sync state")); };
  if (state == nullptr || !state->is_object()) return invalid();
  // Measures the same dumped text that store_sync_state writes, so an accepted state stays within
  // the limit that read_memory_sync_metadata applies to the file.
  if (state->dump().size() > kSyncStateLimit) return invalid();
  const auto format = state->find("format");
  const auto items = state->find("items");
  if (state->size() != 2 || format == state->end() || !is_integer_two(*format) || items == state->end() ||
      !items->is_object()) {
    return invalid();
  }
  for (const auto& item : *items) {
    if (auto checked = check_sync_item(root, account_id, item); !checked) return checked;
  }
  return {};
}

Result check_incoming_content(ObjectKind kind, const std::string& content) {
  // The size test comes first and bounds what is parsed. Parsed values serve only as a check: the
  // content is stored as received, not in its normalized form.
  if (content.size() > kObjectLimit) return std::unexpected("Memory object exceeds 1 MiB");
  if (kind == ObjectKind::dock && parse_bounded_json_or_discarded(content).is_discarded()) {
    return std::unexpected("Invalid synced Dock");
  }
  if (kind == ObjectKind::profile) {
    if (content.size() > kProfileFileLimit) return std::unexpected("User profile exceeds 64 KiB");
    Json value = parse_bounded_json_or_discarded(content);
    if (value.is_discarded()) return std::unexpected("Invalid synced profile");
    if (auto profile = normalize_user_profile(std::move(value)); !profile) return std::unexpected(profile.error());
  }
  return {};
}

Result delete_sync_object(const fs::path& root, std::string_view account_id, const std::string& name,
                          const SyncObject& object) {
  const auto memory_dir = account_memory_dir(root, account_id);
  if (!memory_dir) return std::unexpected(memory_dir.error());
  // The conflict copies go first. If that fails, the object is still on disk, so the same request
  // can be repeated and its expectedContent still matches.
  const fs::path conflicts = memory_conflict_dir(*memory_dir, name);
  if (auto refused = refuse_linked_path(conflicts); !refused) return refused;
  const auto has_conflicts = entry_exists(conflicts);
  if (!has_conflicts) return std::unexpected(has_conflicts.error());
  if (*has_conflicts) {
    if (auto removed = remove_tree(conflicts); !removed) return removed;
  }
  const auto exists = stat_if_exists(object.path);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return remove_file(object.path);
  return {};
}

Result apply_object_change(const fs::path& root, std::string_view account_id, const Json& request,
                           const std::string& name) {
  const auto object = resolve_sync_name(root, account_id, name);
  if (!object) return std::unexpected(object.error());
  // Compares with what memory_sync_item returns, the same text a snapshot hands out. For the
  // profile that is a dumped JSON value, not the bytes of the file, so the caller has to send back
  // the snapshot's text.
  const auto current = memory_sync_item(root, account_id, name);
  if (!current) return std::unexpected(current.error());
  const std::string* expected = json_text_member(request, "expectedContent");
  // Absent must meet absent and text must meet equal text: a caller that saw no file is refused
  // when one has appeared since, and the reverse.
  const bool matches = (!*current && !expected) || (*current && expected && **current == *expected);
  if (!matches) return std::unexpected("Memory changed during sync; retry");

  const std::string* content = json_text_member(request, "content");
  // A request without content asks for the deletion.
  if (!content) return delete_sync_object(root, account_id, name, *object);
  if (auto checked = check_incoming_content(object->kind, *content); !checked) return checked;
  if (auto ensured = ensure_private_dir(object->path.parent_path()); !ensured) return ensured;
  return write_private_file_atomically(object->path, *content);
}

Result store_sync_state(const fs::path& root, std::string_view account_id, const Json& state) {
  const auto path = account_path(root, account_id, "sync-state.json");
  if (!path) return std::unexpected(path.error());
  if (auto ensured = ensure_private_dir(path->parent_path()); !ensured) return ensured;
  return write_private_file_atomically(*path, state.dump());
}

Result acknowledge_deletion(const fs::path& root, std::string_view account_id, const Json& request) {
  const std::string* ack_name = json_text_member(request, "ackName");
  const Json* ack_time = json_member(request, "ackTimestamp");
  const auto timestamp = ack_time ? non_negative_integer(*ack_time) : std::nullopt;
  // The acknowledgement is optional; without a name and a usable number nothing is done and the
  // commit still succeeds.
  if (!ack_name || !timestamp) return {};
  auto deletions = read_memory_sync_metadata(root, account_id, "memory-deletions.json");
  if (!deletions) return std::unexpected(deletions.error());
  const Json* recorded = json_member(*deletions, *ack_name);
  // Clears the record only for the very deletion the caller saw: a record of 200 stays when 100 is
  // acknowledged. A recorded value that is no valid number gives none, which cannot equal the
  // timestamp, since that is set here.
  if (!recorded || non_negative_integer(*recorded) != timestamp) return {};
  deletions->erase(*ack_name);
  const auto path = account_path(root, account_id, "memory-deletions.json");
  if (!path) return std::unexpected(path.error());
  return write_private_file_atomically(*path, deletions->dump());
}

// Reconciles the account's Dock with the panel's copy without taking the panel over.
std::expected<void, std::string> reconcile_dock(KivFilesState& state, std::string_view account_id,
                                                const EmitMemoryChanged& emit) {
  const auto pulled = reconcile_dock_mirror(state.dock_mirror, state.system_root, account_id, false);
  if (!pulled) return std::unexpected(pulled.error());
  // Runs while the files lock is held, so the receiver must not call back into with_files_state on
  // the same thread; the mutex is not recursive.
  if (*pulled) emit_memory_changed(emit, Json(nullptr));
  return {};
}

}  // namespace

std::expected<Json, std::string> read_memory_sync_metadata(const fs::path& root, std::string_view account_id,
                                                           std::string_view file_name) {
  const auto path = account_path(root, account_id, file_name);
  if (!path) return std::unexpected(path.error());
  // Does not follow links, so a link fails the regular-file test below. A missing file reads as
  // {}, also when it vanishes between this look and the read.
  const auto info = stat_if_exists(*path, false);
  if (!info) return std::unexpected(info.error());
  if (!*info) return Json::object();
  const std::size_t limit = file_name == "sync-state.json" ? kSyncStateLimit : kObjectLimit;
  if (!S_ISREG((*info)->st_mode) || static_cast<std::size_t>((*info)->st_size) > limit) {
    return std::unexpected("Invalid memory sync metadata");
  }
  const auto bytes = read_file_if_exists(*path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return Json::object();
  Json value = parse_bounded_json_or_discarded(**bytes);
  if (value.is_discarded()) return std::unexpected("Invalid memory sync metadata");
  return value;
}

std::expected<std::optional<std::string>, std::string> memory_sync_item(const fs::path& root,
                                                                        std::string_view account_id,
                                                                        std::string_view name) {
  const auto object = resolve_sync_name(root, account_id, name);
  if (!object) return std::unexpected(object.error());
  // Only a missing file is absent: an unreadable one would otherwise be synced as a deletion.
  const auto info = stat_if_exists(object->path);
  if (!info) return std::unexpected(info.error());
  if (!*info) return std::nullopt;
  switch (object->kind) {
    case ObjectKind::profile: {
      auto profile = read_user_profile_file(root, account_id);
      if (!profile) return std::unexpected(profile.error());
      return profile->dump();
    }
    case ObjectKind::memory: {
      auto text = read_account_memory_file(root, account_id, object->memory_name);
      if (!text) return std::unexpected(text.error());
      return std::move(*text);
    }
    case ObjectKind::dock:
      // The Dock has no reader of its own here; its size check and raw read follow the switch.
      break;
  }
  const auto again = stat_if_exists(object->path);
  if (!again) return std::unexpected(again.error());
  if (*again && static_cast<std::size_t>((*again)->st_size) > kObjectLimit) {
    return std::unexpected("Memory object exceeds 1 MiB");
  }
  auto text = read_text_if_exists(object->path);
  if (!text) return std::unexpected(text.error());
  // The file was there at the first look. Its loss in between is an error, because none would say
  // that the object is absent, and a sync could take that for a deletion.
  if (!*text) return std::unexpected(os_error_text(ENOENT));
  return std::move(**text);
}

// Expects the caller to hold the lock. The first object or metadata file that cannot be read ends
// the whole snapshot with its error, so an unreadable object is not passed off as missing.
std::expected<Json, std::string> memory_sync_snapshot_state(KivFilesState& state, std::string_view account_id) {
  const fs::path& root = state.system_root;
  const auto memory_names = list_account_memory_files(root, account_id);
  if (!memory_names) return std::unexpected(memory_names.error());
  std::vector<std::string> names{"profile", "dock"};
  for (const auto& name : *memory_names) {
    // resolve_sync_name refuses conflict copies, so a single one in this list would fail the
    // snapshot.
    if (!is_conflict_copy(name)) names.push_back(std::string(kMemoryPrefix) + name);
  }
  Json files = Json::object();
  for (const auto& name : names) {
    auto content = memory_sync_item(root, account_id, name);
    if (!content) return std::unexpected(content.error());
    // Absent objects get no key, while an empty memory file still gets one if its reader returns
    // empty text.
    if (*content) files[name] = std::move(**content);
  }
  auto sync_state = read_memory_sync_metadata(root, account_id, "sync-state.json");
  if (!sync_state) return sync_state;
  auto deletions = read_memory_sync_metadata(root, account_id, "memory-deletions.json");
  if (!deletions) return deletions;
  return Json{{"files", std::move(files)}, {"state", std::move(*sync_state)}, {"deletions", std::move(*deletions)}};
}

// The order matters: the new state is checked and the stored one compared before anything is
// written, then the object changes, then the state, then the deletion record. If storing the state
// fails after the object's text changed, the old state remains and a repeated request no longer
// matches its expectedContent, so the caller needs a new snapshot.
std::expected<void, std::string> commit_memory_sync(KivFilesState& state, std::string_view account_id,
                                                    const Json& request) {
  const fs::path& root = state.system_root;
  const Json* new_state = json_member(request, "state");
  if (auto checked = check_sync_state(root, account_id, new_state); !checked) return checked;
  const auto stored = read_memory_sync_metadata(root, account_id, "sync-state.json");
  if (!stored) return std::unexpected(stored.error());
  const Json* expected_state = json_member(request, "expectedState");
  // A missing expectedState is compared as null, which does not match the {} of a missing file; a
  // first commit has to send {}.
  if (!json_strict_equal(*stored, expected_state ? *expected_state : Json(nullptr))) {
    return std::unexpected("Memory sync state changed; retry");
  }
  if (const std::string* name = json_text_member(request, "name")) {
    if (auto changed = apply_object_change(root, account_id, request, *name); !changed) return changed;
  }
  if (auto stored_state = store_sync_state(root, account_id, *new_state); !stored_state) return stored_state;
  return acknowledge_deletion(root, account_id, request);
}

std::expected<Json, std::string> memory_sync_snapshot(const std::shared_ptr<KivFilesState>& state,
                                                      std::string_view account_id, const EmitMemoryChanged& emit) {
  return with_files_state(state, [&](KivFilesState& locked) {
    (void)reconcile_dock(locked, account_id, emit);  // a failed reconcile does not stop the snapshot
    return memory_sync_snapshot_state(locked, account_id);
  });
}

std::expected<Json, std::string> memory_sync_commit(const std::shared_ptr<KivFilesState>& state,
                                                    std::string_view account_id, const Json& request,
                                                    const EmitMemoryChanged& emit) {
  return with_files_state(state, [&](KivFilesState& locked) -> std::expected<Json, std::string> {
    const std::string* name = json_text_member(request, "name");
    const bool dock = name && *name == "dock";
    if (dock) {
      // Lets a change in the panel's copy reach dock.json first, so that expectedContent is
      // compared with the Dock as it stands afterwards.
      if (auto reconciled = reconcile_dock(locked, account_id, emit); !reconciled) {
        return std::unexpected(reconciled.error());
      }
    }
    if (auto committed = commit_memory_sync(locked, account_id, request); !committed) {
      return std::unexpected(committed.error());
    }
    if (dock) {
      // Runs again on the Dock as the commit left it. An error here is returned although the
      // commit is already on disk.
      if (auto reconciled = reconcile_dock(locked, account_id, emit); !reconciled) {
        return std::unexpected(reconciled.error());
      }
    }
    return Json(nullptr);
  });
}

}  // namespace kiv
