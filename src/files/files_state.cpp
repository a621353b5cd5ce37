/*
 * Builds the shared state at start-up and makes the keys for unsaved projects.
 * create_kiv_files_state resolves both base folders first, then refuses a linked application data
 * folder, and only after that deletes the legacy folders and constructs the state, so a failure at
 * any step hands out no state.
 */
#include "files/files_state.hpp"

#include <unistd.h>

#include <chrono>

#include "files/file_io.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_files.hpp"
#include "runtime/dock_mirror.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

// Removes one legacy entry without following a link: a link is removed itself, a
// folder with its content, anything else deleted.
std::expected<void, std::string> remove_legacy_entry(const fs::path& path) {
  const auto info = stat_if_exists(path, false);
  if (!info) return std::unexpected(info.error());
  if (!*info) return {};
  if (S_ISDIR((*info)->st_mode)) return remove_tree(path);
  return remove_file(path);
}

}  // namespace

std::string make_unsaved_project_key(KeyClock clock) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long count = clock == KeyClock::milliseconds
                        ? std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count()
                        : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A system clock set before 1970 gives a negative count, which would put a second minus sign in
  // front of the number.
  if (count < 0) count = 0;
  return "unsaved-" + std::to_string(::getpid()) + "-" + std::to_string(count);
}

KivFilesState::KivFilesState(DockMirrorState dock_mirror, fs::path system_root, fs::path app_data_dir)
    : dock_mirror(std::move(dock_mirror)),
      system_root(std::move(system_root)),
      app_data_dir(std::move(app_data_dir)),
      unsaved_project_key(make_unsaved_project_key(KeyClock::milliseconds)) {}

std::expected<std::shared_ptr<KivFilesState>, std::string> create_kiv_files_state() {
  const auto profile = user_profile_dir();
  if (!profile) return std::unexpected("unknown path");
  const auto app_data = app_data_dir();
  if (!app_data) return std::unexpected("unknown path");
  // Has to come before the loop, which deletes folders with their content below this path.
  if (auto refused = refuse_linked_path(*app_data); !refused) return std::unexpected(refused.error());
  for (const char* legacy : {"knowledge", "Knowledge", "KnowledgePackages"}) {
    // Where file names ignore case, the first two names mean one folder; the second removal then
    // finds nothing and succeeds.
    if (auto removed = remove_legacy_entry(*app_data / legacy); !removed) return std::unexpected(removed.error());
  }
  return std::make_shared<KivFilesState>(ae_bridge_dir(*profile), *profile / ".kiv-files", *app_data);
}

}  // namespace kiv
