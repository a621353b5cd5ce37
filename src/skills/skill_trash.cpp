/*
 * Moves an installed Skill's folder into a trash folder below the user skills folder, and lists or
 * removes what lies there. The four public operations obtain the folder through skill_trash_dir,
 * which creates it on demand, so even a listing leaves a trash folder behind. Deletion runs in a
 * fixed order: locate, rename, write the record, drop the state entry. An error after the rename
 * is returned with the folder already in the trash. The record ties the two halves together:
 * deletion writes its timestamp and the listing sorts by it.
 */
#include "skills/skill_trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/bounded_json.hpp"
#include "backend/shared_helpers.hpp"
#include "base/unicode.hpp"
#include "base/skill_delete_error.hpp"
#include "files/app_services.hpp"
#include "files/file_io.hpp"
#include "platform/canonical_path.hpp"
#include "platform/fd_write.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/rename_no_replace.hpp"
#include "platform/unique_fd.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_listing.hpp"
#include "skills/skill_manifest.hpp"
#include "skills/skill_state.hpp"

namespace kiv {
namespace {

// Shared by write_trash_record and read_trash_record. Folders already in the trash carry a record
// under this name, so a changed name would make them list without a date.
constexpr std::string_view kRecordName = ".kiv-deleted.json";

// The entry names of a folder in the order the file system gives them, or the errno of
// the failed open (`opened` false) or of the failed read.
struct DirectoryNames {
  std::vector<std::string> names;
  // Zero once the listing has reached its end. After a failed read the names gathered so far are
  // kept, and each caller decides when to report the error.
  int error = 0;
  bool opened = true;
};

DirectoryNames read_directory_names(const std::filesystem::path& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  // A null pointer never reaches closedir, so errno still holds the reason opendir failed.
  if (!dir) return {{}, errno, false};
  DirectoryNames listed;
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart.
    // Without this reset a value left by an earlier call would look like a read error.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      listed.error = errno;
      return listed;
    }
    const std::string_view name = entry->d_name;
    // The name is copied because the view points into the entry, which the next readdir may
    // overwrite.
    if (name != "." && name != "..") listed.names.emplace_back(name);
  }
}

// An empty text means the tree was removed; callers test for that instead of an error code.
std::string remove_failure(const std::filesystem::path& folder) {
  const auto error = remove_folder_tree(folder);
  return error ? os_error_text(error) : std::string();
}

// The record is written into a folder the user may have filled: a link by that name is
// refused rather than followed.
std::expected<void, std::string> write_trash_record(const std::filesystem::path& folder, const std::string& deleted_at,
                                                    const std::string& skill_id) {
  std::string bytes;
  try {
    // dump throws when a text is not valid UTF-8. Encoding before the open means such a failure
    // neither creates nor truncates a record.
    bytes = Json{{"deletedAt", deleted_at}, {"skillId", skill_id}}.dump(2);
  } catch (const Json::exception& error) {
    return std::unexpected(std::string("failed to encode Skill trash metadata: ") + error.what());
  }
  // A regular file of this name that came with the Skill is truncated and replaced by our record.
  const UniqueFd fd(::open((folder / kRecordName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected("failed to write Skill trash metadata: " + os_error_text(errno));
  if (auto written = write_all_to_fd(fd.get(), bytes); !written) {
    return std::unexpected("failed to write Skill trash metadata: " + os_error_text(written.error()));
  }
  return {};
}

// Falls back to the id at the first missing or wrongly typed step. delete_local_skill drops the
// Skill's entry, so a name is found only if the state holds an entry for that id again.
std::string state_display_name(const Json& state, const std::string& id) {
  if (!state.is_object()) return id;
  const auto entry = state.find(id);
  if (entry == state.end() || !entry->is_object()) return id;
  const auto name = entry->find("displayName");
  return name != entry->end() && name->is_string() ? name->get<std::string>() : id;
}

// Builds one row of the listing. With a SKILL.md the display name comes from the manifest, and a
// manifest that does not parse is an error that ends the whole listing; without one the name comes
// from the state.
std::expected<Json, std::string> trash_listing_record(const std::filesystem::path& path, const std::string& name,
                                                      const Json& state) {
  Json record;
  if (has_followed_metadata(path / "SKILL.md")) {
    auto manifest = parse_skill_manifest(path);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    record = Json{{"id", decode_utf8_lossy(name)}, {"displayName", manifest->display_name}};
  } else {
    // A name that is not UTF-8 gets a fixed id here, which is not the folder's name and so cannot
    // be used to find the folder again.
    const std::string id = is_valid_utf8(name) ? name : "deleted-skill";
    record = Json{{"id", id}, {"displayName", state_display_name(state, id)}};
  }
  const auto deleted_at = read_trash_record(path);
  // The member is set even without a readable record, because deleted_at_key looks it up on a
  // const object, where the key must exist.
  record["deletedAt"] = deleted_at ? Json(*deleted_at) : Json(nullptr);
  record["path"] = display_path(path);
  return record;
}

// A null date becomes an empty text, which compares lowest and so puts the folder last in the
// descending sort. Dates are compared as text, so their order is right only while timestamps keep
// one form that sorts by time.
std::string deleted_at_key(const Json& record) {
  return record["deletedAt"].is_string() ? record["deletedAt"].get<std::string>() : std::string();
}

}  // namespace

std::expected<std::filesystem::path, std::string> skill_trash_dir(const AppHandle& app) {
  auto skills = kiv_user_skills_dir(app);
  if (!skills) return std::unexpected(std::move(skills.error()));
  auto trash = *skills / ".Trash";
  std::error_code error;
  // An existing folder is no error here, so repeated calls are fine.
  std::filesystem::create_directories(trash, error);
  if (error) {
    return std::unexpected("failed to create Skill trash directory " + display_path(trash) + ": " + os_error_text(error));
  }
  return trash;
}

std::optional<std::string> read_trash_record(const std::filesystem::path& folder) {
  const auto text = read_text_if_exists(folder / kRecordName);
  if (!text || !*text) return std::nullopt;
  const Json record = parse_bounded_json_or_discarded(**text);
  // Text that did not parse is not an object either, so this one test covers both cases.
  if (!record.is_object()) return std::nullopt;
  const auto deleted_at = record.find("deletedAt");
  if (deleted_at == record.end() || !deleted_at->is_string()) return std::nullopt;
  return deleted_at->get<std::string>();
}

// Works from the listing of the user folder, so an id that names no Skill there fails before
// anything is created or moved.
std::expected<Json, std::string> delete_local_skill(AppHandle& app, const std::string& skill_id,
                                                    const UnixMillisClock& clock) {
  auto user_root = kiv_user_skills_dir(app);
  if (!user_root) return std::unexpected(std::move(user_root.error()));
  auto skills = list_skills_in_folder(*user_root, "zindle", read_skill_state());
  if (!skills) return std::unexpected(std::move(skills.error()));
  auto located = locate_skill_folder(*skills, skill_id, *user_root, *user_root);
  if (!located) return std::unexpected(std::move(located.error()));
  if (!is_followed_folder(*located)) return std::unexpected("installed Skill " + skill_id + " was not found.");
  // The rename and the trash name both use the path returned here, not the one that was located.
  auto folder = canonicalize_within_root(*user_root, *located, "installed Skill");
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto trash = skill_trash_dir(app);
  if (!trash) return std::unexpected(std::move(trash.error()));
  // Taken once, so the record and the reply carry the same time.
  const std::string deleted_at = utc_timestamp_now();
  const auto name = folder->filename();
  if (name.empty()) return std::unexpected("Missing Skill folder name");
  const std::string trash_name = decode_utf8_lossy(name.native());
  auto target = *trash / trash_name;
  // If "notes" is taken and the clock gives 1700000000000, the target is "notes-1700000000000".
  // That second name is not checked first; a clash there is left to rename_no_replace.
  if (has_followed_metadata(target)) target = *trash / (trash_name + "-" + std::to_string(clock()));
  if (auto moved = rename_no_replace(*folder, target); !moved) {
    return std::unexpected("failed to move Skill " + skill_id + " to trash: " + os_error_text(moved.error()));
  }
  if (auto recorded = write_trash_record(target, deleted_at, skill_id); !recorded) return std::unexpected(recorded.error());
  // The entry goes only after the move, so a failed move leaves the Skill's enabled flag and
  // version in place. An id without an entry still counts as success.
  auto dropped = skill_state_store(app).update([&](Json& state) -> std::expected<void, std::string> {
    remove_skill_state_entry(state, skill_id);
    return {};
  });
  if (!dropped) return std::unexpected(std::move(dropped.error()));
  return Json{{"ok", true}, {"skillId", skill_id}, {"trashedAt", deleted_at}};
}

std::expected<Json, std::string> list_trashed_skills(const AppHandle& app) {
  auto trash = skill_trash_dir(app);
  if (!trash) return std::unexpected(std::move(trash.error()));
  const Json state = read_skill_state();
  Json records = Json::array();
  if (has_followed_metadata(*trash)) {
    const auto listed = read_directory_names(*trash);
    if (!listed.opened) {
      return std::unexpected("failed to read Skill trash " + display_path(*trash) + ": " + os_error_text(listed.error));
    }
    for (const auto& name : listed.names) {
      const auto path = *trash / name;
      // Skips plain files, and folders that have gone since the names were read.
      if (!is_followed_folder(path)) continue;
      auto record = trash_listing_record(path, name, state);
      if (!record) return std::unexpected(std::move(record.error()));
      records.push_back(std::move(*record));
    }
    if (listed.error != 0) return std::unexpected("failed to read Skill trash entry: " + os_error_text(listed.error));
  }
  // Stable, so folders with equal or missing dates keep the order of the directory.
  std::stable_sort(records.begin(), records.end(),
                   [](const Json& a, const Json& b) { return deleted_at_key(a) > deleted_at_key(b); });
  // trashRoot carries the exact path rather than a display form, and JSON text must be UTF-8.
  if (!is_valid_utf8(trash->native())) return std::unexpected("path contains invalid UTF-8 characters");
  return Json{{"trashRoot", trash->native()}, {"skills", std::move(records)}};
}

std::expected<Json, std::string> permanently_delete_trashed_skill(const AppHandle& app, const std::string& skill_id) {
  auto trash = skill_trash_dir(app);
  if (!trash) return std::unexpected(std::move(trash.error()));
  const auto listed = read_directory_names(*trash);
  // A partial listing is refused as well, since the wanted folder could be among the unread names.
  if (!listed.opened || listed.error != 0) return std::unexpected(os_error_text(listed.error));
  const std::string not_found = "trashed Skill " + skill_id + " was not found.";
  // The id is compared with real entry names and never joined to the path itself. An id such as
  // "../notes" matches nothing, because an entry name holds no slash and ".." was left out of the
  // list.
  const auto match = std::ranges::find_if(
      listed.names, [&](const std::string& name) { return is_valid_utf8(name) && name == skill_id; });
  if (match == listed.names.end() || !is_followed_folder(*trash / *match)) return std::unexpected(not_found);
  auto folder = canonicalize_within_root(*trash, *trash / *match, "trashed Skill");
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (const auto failure = remove_failure(*folder); !failure.empty()) {
    return std::unexpected(skill_permanent_delete_error(skill_id, failure));
  }
  return Json{{"ok", true}, {"skillId", skill_id}};
}

// All names are read before the first removal, so deleting does not disturb the directory scan.
// The first failure ends the run; folders removed before it stay removed and their count is not
// returned.
std::expected<Json, std::string> empty_skill_trash(const AppHandle& app) {
  auto trash = skill_trash_dir(app);
  if (!trash) return std::unexpected(std::move(trash.error()));
  if (!has_followed_metadata(*trash)) return Json{{"ok", true}, {"deleted", 0}};
  const auto listed = read_directory_names(*trash);
  if (!listed.opened) {
    return std::unexpected("failed to read Skill trash " + display_path(*trash) + ": " + os_error_text(listed.error));
  }
  std::uint64_t deleted = 0;
  for (const auto& name : listed.names) {
    const auto path = *trash / name;
    if (!is_followed_folder(path)) continue;
    auto folder = canonicalize_within_root(*trash, path, "trashed Skill");
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (const auto failure = remove_failure(*folder); !failure.empty()) {
      return std::unexpected("failed to delete trashed Skill " + display_path(*folder) + ": " + failure);
    }
    ++deleted;
  }
  // Reported only now, after the folders that could be listed have been removed.
  if (listed.error != 0) return std::unexpected("failed to read Skill trash entry: " + os_error_text(listed.error));
  return Json{{"ok", true}, {"deleted", deleted}};
}

}  // namespace kiv
