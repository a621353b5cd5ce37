/*
 * Installs a picked Skill folder by checking everything first and touching the disk last.
 * install_local_skill gathers the allowed roots, the user skills folder and the state path, then
 * hands the resolved source to install_skill_folder. That one validates names, links and overlap,
 * renames an installed copy to a backup and passes on to copy_over, which copies, drops state
 * entries and either removes the backup or rolls back. The state file is changed only through the
 * SkillStateStore, after the copy is in place.
 */
#include "skills/skill_local_install.hpp"

#include <sys/stat.h>

#include <vector>

#include "base/path_components.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "files/app_services.hpp"
#include "files/directory_migration.hpp"
#include "media/local_files.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/rename_no_replace.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_manifest.hpp"
#include "platform/path_policy.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Follows links. Any stat failure gives nullopt, not just a missing path, so callers read nullopt
// as "nothing there".
std::optional<struct stat> followed_metadata(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// The ids whose state entries the installation drops: the installed manifest's (when
// there is one), the folder name and the new manifest's.
std::expected<std::vector<std::string>, std::string> replaced_ids(const fs::path& destination, const std::string& name,
                                                                  const std::string& new_id) {
  std::vector<std::string> ids;
  // An installed folder without a SKILL.md is still replaced; it just adds no id. One whose
  // manifest can't be read stops the installation, since its id would be unknown.
  if (is_followed_regular_file(destination / "SKILL.md")) {
    if (auto linked = refuse_linked_path(destination / "SKILL.md"); !linked) return std::unexpected(linked.error());
    auto installed = parse_skill_manifest(destination);
    if (!installed) return std::unexpected(std::move(installed.error()));
    ids.push_back(installed->id);
  }
  // The same id may appear up to three times; erasing an absent entry does nothing, so duplicates
  // do no harm.
  ids.push_back(name);
  ids.push_back(new_id);
  return ids;
}

// The copy and the state write; on success the backup goes, on failure the partial copy
// goes and the backup comes back.
std::expected<void, std::string> copy_over(const fs::path& source, const fs::path& destination,
                                           const std::optional<fs::path>& backup, const std::vector<std::string>& ids,
                                           SkillStateStore& store, const LocalInstallSeams& seams) {
  auto copied = migrate_directory_tree(source, destination);
  // The manifest was parsed before the copy began, so this catches a source that lost its SKILL.md
  // in between.
  if (copied && !is_followed_regular_file(destination / "SKILL.md")) {
    copied = std::unexpected(std::string("Skill source disappeared during installation."));
  }
  if (copied) {
    // A failed state write lands in the same rollback as a failed copy. Without an entry the new
    // Skill counts as enabled and has no recorded version.
    copied = store.update([&](Json& state) -> std::expected<void, std::string> {
      for (const auto& id : ids) remove_skill_state_entry(state, id);
      return {};
    });
  }
  if (copied) {
    if (!backup) return {};
    // From here the installation stands: a failed cleanup is reported as an error, but the new
    // folder stays and the state entries are already gone.
    if (const auto removal = seams.remove_backup(*backup)) {
      return std::unexpected("Skill installed, but backup cleanup failed: " + os_error_text(removal));
    }
    return {};
  }
  std::string failure = copied.error();
  // The partial copy has to go first, because the rename below refuses an occupied destination. If
  // the removal fails, the backup stays under its dot name.
  if (followed_metadata(destination)) {
    if (const auto removal = remove_folder_tree(destination)) {
      return std::unexpected(failure + "; failed to remove incomplete Skill: " + os_error_text(removal));
    }
  }
  if (backup) {
    if (auto restored = rename_no_replace(*backup, destination); !restored) {
      return std::unexpected(failure + "; failed to restore Skill: " + os_error_text(restored.error()));
    }
  }
  return std::unexpected(std::move(failure));
}

}  // namespace

LocalInstallSeams default_local_install_seams() { return {unix_millis_now, remove_folder_tree}; }

std::expected<void, std::string> install_skill_folder(const fs::path& source, const fs::path& skills,
                                                      const fs::path& state_file, SkillStateStore& store,
                                                      const LocalInstallSeams& seams) {
  // Checked before parsing, so a linked manifest is refused before anything is read from the
  // source.
  if (auto linked = refuse_linked_path(source / "SKILL.md"); !linked) return linked;
  auto manifest = parse_skill_manifest(source);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // A path ending in a slash, such as "/a/demo/", has an empty filename and is refused here.
  if (source.filename().empty()) return std::unexpected(std::string("Missing Skill folder name"));
  const std::string name = decode_utf8_lossy(source.filename().native());
  // A dot name would replace the trash or a backup folder, which the listing never shows.
  if (name.starts_with('.')) return std::unexpected(std::string("Skill folder name contains an unsafe path segment."));
  if (auto created = ensure_private_dir(skills); !created) return created;
  const fs::path destination = skills / name;
  if (auto linked = refuse_linked_path(destination); !linked) return linked;
  // Runs after the link check, so this is about a plain file or other non-folder holding the name;
  // an absent destination passes.
  if (const auto info = followed_metadata(destination); info && !S_ISDIR(info->st_mode)) {
    return std::unexpected(std::string("Skill destination must be a folder."));
  }
  // The destination may not exist yet, so it can't go through canonical, which fails on a missing
  // path.
  auto normalized = normalize_tool_path(destination);
  if (!normalized) return std::unexpected(std::move(normalized.error().message));
  std::error_code error;
  const fs::path canonical_source = fs::canonical(source, error);
  if (error) return std::unexpected(os_error_text(error));
  // Picking the folder that is already installed succeeds without a copy, and its state entries
  // stay as they are.
  if (canonical_source == *normalized) return {};
  // With the source inside the destination, moving the installed copy aside would carry the source
  // away; with the destination inside the source, the copy would descend into itself.
  if (path_has_prefix(canonical_source, *normalized) || path_has_prefix(*normalized, canonical_source)) {
    return std::unexpected(std::string("Skill source and destination must not contain each other."));
  }
  // A malformed state file should fail here, while no folder has moved yet. The value is dropped
  // because the store reads again under its lock. The store uses skill_state_path(), so state_file
  // must name that same file.
  if (auto state = read_skill_state_strict(state_file); !state) return std::unexpected(std::move(state.error()));
  auto ids = replaced_ids(destination, name, manifest->id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // For "demo" at clock value 1700000000000 this is ".demo.backup-1700000000000". The leading dot
  // hides it from the listing, and sharing the parent folder lets a plain rename move it.
  const fs::path backup = skills / ("." + name + ".backup-" + std::to_string(seams.clock()));
  if (auto linked = refuse_linked_path(backup); !linked) return linked;
  if (followed_metadata(backup)) return std::unexpected(std::string("Skill backup already exists; retry installation."));
  // Stays empty on a first installation, which tells copy_over that there is nothing to restore or
  // clean up.
  std::optional<fs::path> kept;
  if (followed_metadata(destination)) {
    if (auto moved = rename_no_replace(destination, backup); !moved) return std::unexpected(os_error_text(moved.error()));
    kept = backup;
  }
  return copy_over(canonical_source, destination, kept, *ids, store, seams);
}

std::expected<Json, std::string> install_local_skill(AppHandle& app, const std::string& source_dir,
                                                     const std::optional<std::string>& project_directory,
                                                     const LocalInstallSeams& seams) {
  auto roots = delivery_allowed_roots(app, project_directory);
  if (!roots) return std::unexpected(std::move(roots.error()));
  auto skills = kiv_user_skills_dir(app);
  if (!skills) return std::unexpected(std::move(skills.error()));
  auto state_file = skill_state_path();
  if (!state_file) return std::unexpected(std::move(state_file.error()));
  // The user's path is used only in the form resolved against the allowed roots; a path that fails
  // to resolve ends the call before any folder is created.
  auto source = resolve_delivery_path(*roots, source_dir);
  if (!source) return std::unexpected(std::move(source.error()));
  if (auto installed = install_skill_folder(*source, *skills, *state_file, skill_state_store(app), seams); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  return Json(nullptr);
}

}  // namespace kiv
