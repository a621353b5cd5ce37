/*
 * Prepares a project's root folder and carries cached files into it when the project gets a saved
 * path. The root comes from build_kiv_files_paths, so these functions work alike for a folder
 * beside the project and for one in the cache. A save flows from the tool result through
 * saved_project_paths_from_result into migrate_saved_project_files, which sets the earlier path as
 * current under the lock and then runs the copy. The copy reads that current path to find its
 * source, so it has to be set first.
 */
#include "files/project_files.hpp"

#include "files/directory_migration.hpp"
#include "files/file_io.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

// Separates absence from error: a missing or non-string member gives an empty optional, while a
// string that is no acceptable project path fails.
std::expected<std::optional<std::string>, std::string> text_at(const Json& result, const char* pointer) {
  const Json::json_pointer where(pointer);
  if (!result.contains(where) || !result.at(where).is_string()) return std::nullopt;
  auto normalized = normalize_project_path(result.at(where).get_ref<const std::string&>());
  if (!normalized) return std::unexpected(normalized.error());
  return std::optional<std::string>(std::move(*normalized));
}

}  // namespace

std::expected<KivFilesPaths, std::string> ensure_project_files(const KivFilesState& state,
                                                               const std::optional<std::string>& project_path) {
  auto paths = build_kiv_files_paths(state, project_path);
  if (!paths) return paths;
  // A failure here returns at once and leaves the folders already made in place; a later call
  // carries on from them.
  for (const char* folder : {"skills", "assets", "storyboard", "renders", "tmp"}) {
    if (auto created = ensure_private_dir(paths->project_root / folder); !created) {
      return std::unexpected(created.error());
    }
  }
  const fs::path notes = paths->project_root / "KIV.md";
  if (auto refused = refuse_linked_path(notes); !refused) return std::unexpected(refused.error());
  const auto exists = entry_exists(notes);
  if (!exists) return std::unexpected(exists.error());
  // Existing notes are left untouched; only a missing file is created, empty.
  if (!*exists) {
    if (auto written = write_private_file_atomically(notes, ""); !written) return std::unexpected(written.error());
  }
  return paths;
}

std::expected<KivFilesPaths, std::string> ensure_project_dirs(KivFilesState& state,
                                                              const std::optional<std::string>& aep_path) {
  auto normalized = normalize_optional_project_path(aep_path);
  if (!normalized) return std::unexpected(normalized.error());
  // The project becomes current before its folders are made, so it stays current even if creating
  // them fails.
  set_current_project(state, std::move(*normalized));
  return ensure_project_files(state, state.current_project_path);
}

std::expected<void, std::string> copy_project_cache_tree(const fs::path& cache_dir, const fs::path& project_root) {
  if (auto refused = refuse_linked_path(cache_dir); !refused) return refused;
  const auto exists = entry_exists(cache_dir);
  if (!exists) return std::unexpected(exists.error());
  // A project that never had a cache folder has nothing to copy, which counts as success.
  if (!*exists) return {};
  return visit_folder_entries(cache_dir, [&](std::string_view name) -> std::expected<void, std::string> {
    if (name == "tmp") return {};  // scratch files stay behind
    return migrate_directory_tree(cache_dir / name, project_root / name);
  });
}

std::expected<KivFilesPaths, std::string> migrate_project_cache_files(KivFilesState& state, std::string_view aep_path) {
  auto normalized = normalize_project_path(aep_path);
  if (!normalized) return std::unexpected(normalized.error());
  auto paths = build_kiv_files_paths(state, *normalized);
  if (!paths) return paths;
  const fs::path& destination = paths->project_root;
  // Files may sit under the project's earlier key or under the new path's own key. For an unsaved
  // project saved as C:/work/a.aep, the sources are the unsaved key's folder and that path's cache
  // folder, and the destination is C:/work/.kiv-files. With project files disabled, the
  // destination is the second source itself, which the loop skips.
  for (const auto& source :
       {project_cache_dir(state, state.current_project_path), project_cache_dir(state, *normalized)}) {
    if (source == destination) continue;
    if (auto copied = copy_project_cache_tree(source, destination); !copied) return std::unexpected(copied.error());
  }
  if (auto ensured = ensure_project_files(state, *normalized); !ensured) return std::unexpected(ensured.error());
  // Assigned last, so a failed copy or folder creation leaves the current project as it was. The
  // new path is always present, so no fresh unsaved key is needed.
  state.current_project_path = std::move(*normalized);
  return paths;
}

std::expected<fs::path, std::string> save_project_asset(const KivFilesState& state, std::string_view name,
                                                        std::string_view bytes, std::string_view extension) {
  const auto paths = ensure_project_files(state, state.current_project_path);
  if (!paths) return std::unexpected(paths.error());
  const fs::path target = paths->project_root / "assets" / (std::string(name) + "." + std::string(extension));
  if (auto refused = refuse_linked_path(target); !refused) return std::unexpected(refused.error());
  if (auto written = write_private_file_atomically(target, bytes); !written) return std::unexpected(written.error());
  return target;
}

std::expected<std::optional<SavedProjectPaths>, std::string> saved_project_paths_from_result(const Json& result) {
  const auto ok = result.is_object() ? result.find("ok") : result.end();
  if (!result.is_object() || ok == result.end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  const Json::json_pointer path_pointer("/data/path");
  // Checked before either path is normalized: a result without a path means nothing was saved,
  // whatever its previousPath holds. It also guarantees that the double dereference of path below
  // has a value.
  if (!result.contains(path_pointer) || !result.at(path_pointer).is_string()) return std::nullopt;
  auto previous = text_at(result, "/data/previousPath");
  if (!previous) return std::unexpected(previous.error());
  auto path = text_at(result, "/data/path");
  if (!path) return std::unexpected(path.error());
  return SavedProjectPaths{std::move(**path), std::move(*previous)};
}

std::expected<KivFilesPaths, std::string> migrate_saved_project_files(
    const std::shared_ptr<KivFilesState>& state,
    const std::expected<std::optional<SavedProjectPaths>, std::string>& saved) {
  return with_files_state(state, [&](KivFilesState& locked) -> std::expected<KivFilesPaths, std::string> {
    const auto remembered = locked.current_project_path;
    if (!saved) return std::unexpected(saved.error());
    if (!*saved) return std::unexpected("Missing saved project");
    // The migration takes its first source from the current project, so the path before the save
    // is put there. Without a previousPath this is empty and selects the unsaved project's cache
    // folder.
    locked.current_project_path = (*saved)->previous_path;
    auto migrated = migrate_project_cache_files(locked, (*saved)->path);
    if (!migrated) locked.current_project_path = remembered;
    return migrated;
  });
}

}  // namespace kiv
