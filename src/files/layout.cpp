/*
 * Brings the .kiv-files tree up to date in one pass under the state's lock: fixed folders, default
 * settings, the account folder when an id is given, the legacy copy, then the builtin folder.
 * Defaults, legacy copy and builtin folder are checked before they are written, so a pass that
 * failed half-way can be repeated. The builtin folder is compared with the texts held by the
 * program and, on a difference, rebuilt in a staging folder and swapped in.
 */
#include "files/layout.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/path_segment.hpp"
#include "files/builtin_files.hpp"
#include "files/directory_migration.hpp"
#include "files/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

using Result = std::expected<void, std::string>;

constexpr std::string_view kDefaultSettings = "{\"projectFilesEnabled\":true}\n";
constexpr std::string_view kDefaultAccountFile = "{}\n";
constexpr std::string_view kLegacyMarker = "{\"copied\":true,\"sourcesRetained\":true}\n";

// Writes a default file only when nothing exists at the path. Any other failure to read
// its metadata is reported, so an unreadable file is never replaced by the default.
Result write_default_if_missing(const fs::path& path, std::string_view content) {
  if (auto refused = refuse_linked_path(path); !refused) return refused;
  const auto exists = entry_exists(path);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return {};
  return write_private_file_atomically(path, content);
}

Result ensure_account_folder(const fs::path& root, std::string_view account_id) {
  // The id becomes a folder name, so it is validated before it is joined to a path.
  auto id = validate_path_segment(account_id, "accountId");
  if (!id) return std::unexpected(id.error());
  const fs::path account = root / "accounts" / *id;
  if (auto created = ensure_private_dir(account / "memory"); !created) return created;
  for (const char* name : {"profile.json", "dock.json", "sync-state.json"}) {
    if (auto written = write_default_if_missing(account / name, kDefaultAccountFile); !written) return written;
  }
  return {};
}

Result copy_legacy_files(const KivFilesState& state) {
  const fs::path& root = state.system_root;
  // The marker is written only after both copies succeeded; a failed copy leaves it out and the
  // next call runs both again. Its presence alone counts, its content is not read here.
  const fs::path marker = root / ".legacy-migration-v1.json";
  const auto done = entry_exists(marker);
  if (!done) return std::unexpected(done.error());
  if (*done) return {};
  if (auto copied = migrate_directory_tree(state.app_data_dir / "KivSkills", root / "skills"); !copied) return copied;
  if (auto copied = migrate_directory_tree(state.app_data_dir / "generated", root / "cache/legacy-generated/assets");
      !copied) {
    return copied;
  }
  return write_default_if_missing(marker, kLegacyMarker);
}

bool file_equals(const fs::path& path, std::string_view expected) {
  // A missing or unreadable file counts as different, which leads to a rebuild rather than an
  // error.
  const auto text = read_file_if_exists(path);
  return text && *text && **text == expected;
}

// Links are errors, while missing or changed content only makes the result false. The loop goes on
// after a difference so that each agent path still gets its link check. The skills folder is not
// compared, so changed skills arrive with a new version or another rebuild.
std::expected<bool, std::string> builtin_is_current(const fs::path& builtin, std::string_view version) {
  const fs::path version_file = builtin / ".app-version";
  const fs::path prompt_file = builtin / "KIV.md";
  if (auto refused = refuse_linked_path(version_file); !refused) return std::unexpected(refused.error());
  if (auto refused = refuse_linked_path(prompt_file); !refused) return std::unexpected(refused.error());

  bool current = true;
  std::size_t entries = 0;
  const auto listed =
      visit_folder_entries(builtin / "agents", [&](std::string_view) -> std::expected<void, std::string> {
        ++entries;
        return {};
      });
  // The count finds extra files that the comparison below cannot see: with 5 agents expected, a
  // sixth entry makes the folder outdated. A folder that cannot be listed does the same.
  if (!listed || entries != builtin_agent_files().size()) current = false;
  for (const auto& agent : builtin_agent_files()) {
    const fs::path path = builtin / "agents" / agent.file_name;
    if (auto refused = refuse_linked_path(path); !refused) return std::unexpected(refused.error());
    if (!file_equals(path, agent.text)) current = false;
  }
  if (!file_equals(version_file, version)) current = false;
  if (!file_equals(prompt_file, builtin_base_prompt())) current = false;
  return current;
}

Result write_plain(const fs::path& path, std::string_view content) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wbx"), std::fclose);
  if (!file) return std::unexpected(os_error_text(errno));
  if (std::fwrite(content.data(), 1, content.size(), file.get()) != content.size()) {
    return std::unexpected(os_error_text(errno));
  }
  // The deleter drops the result of fclose, so buffered bytes are pushed out here, where a full
  // disk can still be reported.
  if (std::fflush(file.get()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<fs::path, std::string> create_staging_dir(const fs::path& root) {
  // mkdir either creates the folder or fails with EEXIST, so a name in use is not shared and
  // another one is tried. The folder lies directly in root, so the later rename to builtin stays
  // within one parent folder.
  for (int attempt = 0; attempt < 65536; ++attempt) {
    const fs::path path = root / random_temp_name();
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  return std::unexpected("too many temporary files exist");
}

Result fill_staging(const fs::path& staging, const fs::path& shipped_skills, std::string_view version) {
  if (auto copied = migrate_directory_tree(shipped_skills, staging / "skills"); !copied) return copied;
  if (auto written = write_plain(staging / "KIV.md", builtin_base_prompt()); !written) return written;
  if (::mkdir((staging / "agents").c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  for (const auto& agent : builtin_agent_files()) {
    if (auto written = write_plain(staging / "agents" / agent.file_name, agent.text); !written) return written;
  }
  return write_plain(staging / ".app-version", version);
}

Result rename_path(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// Builds the new builtin folder beside the tree and swaps it in by renames, keeping the
// old folder aside until the new one is in place.
Result refresh_builtin(const fs::path& root, const fs::path& shipped_skills, std::string_view version) {
  const auto staging = create_staging_dir(root);
  if (!staging) return std::unexpected(staging.error());
  // Removes the staging folder on each return path. After a successful swap its path no longer
  // exists and the removal does nothing.
  struct StagingCleanup {
    fs::path path;
    ~StagingCleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{*staging};

  if (auto filled = fill_staging(*staging, shipped_skills, version); !filled) return filled;
  const fs::path previous = root / "cache/builtin-previous";
  const fs::path builtin = root / "builtin";
  if (auto refused = refuse_linked_path(previous); !refused) return refused;
  const auto previous_exists = entry_exists(previous);
  if (!previous_exists) return std::unexpected(previous_exists.error());
  // A refresh that stopped early can leave this folder behind; it must go, because a folder cannot
  // be renamed onto one with content.
  if (*previous_exists) {
    if (auto removed = remove_tree(previous); !removed) return removed;
  }
  const auto builtin_exists = entry_exists(builtin);
  if (!builtin_exists) return std::unexpected(builtin_exists.error());
  if (*builtin_exists) {
    if (auto moved = rename_path(builtin, previous); !moved) return moved;
  }
  // The name builtin is vacant at this moment. If the rename fails, the old folder is moved back
  // if possible, and the caller gets the error of the swap, not of the way back.
  if (auto swapped = rename_path(*staging, builtin); !swapped) {
    if (*builtin_exists) (void)rename_path(previous, builtin);
    return swapped;
  }
  // The new folder is already in place here; a failed removal is still reported, and the next
  // refresh clears the leftover.
  if (*builtin_exists) return remove_tree(previous);
  return {};
}

}  // namespace

std::expected<KivFilesPaths, std::string> ensure_kiv_files_layout(const std::shared_ptr<KivFilesState>& state,
                                                                  const LayoutSources& sources,
                                                                  const std::optional<std::string>& account_id) {
  // A failed lookup of the shipped Skills ends the call before the lock is taken and before
  // anything is written, even if no rebuild would be needed.
  if (!sources.shipped_skills) return std::unexpected(sources.shipped_skills.error());
  const fs::path& shipped_skills = *sources.shipped_skills;
  return with_files_state(state, [&](KivFilesState& locked) -> std::expected<KivFilesPaths, std::string> {
    const fs::path& root = locked.system_root;
    // A builtin folder newly made here has no agents folder, so the check below finds it outdated
    // and a refresh fills it.
    for (const char* folder : {"skills", "builtin", "accounts", "cache/projects"}) {
      if (auto created = ensure_private_dir(root / folder); !created) return std::unexpected(created.error());
    }
    if (auto written = write_default_if_missing(root / "settings.json", kDefaultSettings); !written) {
      return std::unexpected(written.error());
    }
    if (account_id) {
      if (auto prepared = ensure_account_folder(root, *account_id); !prepared) return std::unexpected(prepared.error());
    }
    if (auto copied = copy_legacy_files(locked); !copied) return std::unexpected(copied.error());
    const auto current = builtin_is_current(root / "builtin", sources.app_version);
    if (!current) return std::unexpected(current.error());
    if (!*current) {
      if (auto refreshed = refresh_builtin(root, shipped_skills, sources.app_version); !refreshed) {
        return std::unexpected(refreshed.error());
      }
    }
    return build_kiv_files_paths(locked, locked.current_project_path);
  });
}

}  // namespace kiv
