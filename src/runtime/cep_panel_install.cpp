/*
 * Installs, removes and reports on the panel below the CEP extensions folder. The targets are the
 * primary folder and a legacy folder that carries the shipped bundle id; an install replaces each
 * through a staged copy and renames. run_cep_panel_action and refresh_installed_cep_panel hold
 * cep_panel_lock from resolving the folders to the final result, and the install, uninstall and
 * status functions they call do not take it themselves. The hooks have a mutex of their own and
 * are copied once per install.
 */
#include "runtime/cep_panel_install.hpp"

#include <atomic>

#include "base/build_platform.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "runtime/cep_panel_files.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPanelSource = "Kiv.app bundled resource";
constexpr std::string_view kUpdatePolicy = "bundled-only";
// Two files the panel rewrites for itself; a difference there is no reason to reinstall.
constexpr std::string_view kIgnoredWhenMatching[] = {"lib/CSInterface.js", "index.html"};

std::mutex hooks_mutex;
CepInstallHooks installed_hooks;

// Returns a copy, so the hooks run without the mutex held and a hook may itself call
// set_cep_install_hooks without a deadlock.
CepInstallHooks current_hooks() {
  std::lock_guard lock(hooks_mutex);
  return installed_hooks;
}

// Staging and previous folders carry the millisecond stamp and a process-wide counter,
// so two installs in the same millisecond never share a folder.
std::atomic<std::uint64_t> staging_counter{0};

std::string staging_suffix(const CepInstallHooks& hooks) {
  const std::uint64_t now = hooks.clock ? hooks.clock() : unix_millis_now();
  // fetch_add returns the old count, hence the + 1: the first suffix at millisecond 1700000000000
  // is "1700000000000-1".
  return std::to_string(now) + "-" + std::to_string(staging_counter.fetch_add(1) + 1);
}

// Looks at the entry itself, so a dangling link counts as present and is moved aside or removed
// like a folder. A path whose status cannot be read counts as absent.
bool path_exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

fs::path primary_panel_folder(const fs::path& root) { return root / std::string(kPanelBundleId); }

std::string error_text(const std::error_code& error) { return os_error_text(error); }

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

bool is_ignored_key(std::string_view key) {
  for (const auto ignored : kIgnoredWhenMatching) {
    if (key == ignored) return true;
  }
  return false;
}

// Compares one way only: every shipped file outside the ignored two must be there with the same
// hash, while extra installed files do not matter. With shipped main.js = A and index.html = B, an
// installed main.js = A, index.html = C and host/x.jsx = D still match.
bool matches_shipped(const Json& hashes, const Json& shipped_hashes) {
  for (const auto& [key, value] : shipped_hashes.items()) {
    if (is_ignored_key(key)) continue;
    const auto found = hashes.find(key);
    if (found == hashes.end() || *found != value) return false;
  }
  return true;
}

// Swaps one target for a fresh copy in three steps: copy to staging, rename the old target aside,
// rename staging into place. The slow and failure-prone copying is done before the target is
// touched, so a failed copy leaves the installed panel as it was.
std::expected<void, std::string> replace_target(const fs::path& shipped, const fs::path& root, const fs::path& target,
                                                const CepInstallHooks& hooks) {
  const std::string name = target.has_filename() ? target.filename().string() : std::string(kPanelBundleId);
  const std::string suffix = staging_suffix(hooks);
  // Both folders sit beside the target because a rename cannot cross file systems. For the legacy
  // target the name looks like ".ae-cep-extension.installing-1700000000000-1".
  const fs::path staging = root / ("." + name + ".installing-" + suffix);
  const fs::path previous = root / ("." + name + ".previous-" + suffix);

  if (auto copied = copy_dir_recursive(shipped, staging); !copied) {
    remove_quietly(staging);
    return std::unexpected("failed to stage the Kiv CEP panel: " + copied.error());
  }
  // Runs when the staged copy is complete and the target is still untouched.
  if (hooks.staged) hooks.staged(staging);

  bool moved_aside = false;
  std::error_code error;
  if (path_exists_no_follow(target)) {
    // A folder cannot be renamed over one that has content, so the old panel must leave its place
    // first. It is kept until the new one is in, as the way back.
    fs::rename(target, previous, error);
    if (error) {
      remove_quietly(staging);
      return std::unexpected("failed to move the existing CEP panel " + display_path(target) + " aside: " +
                             error_text(error));
    }
    moved_aside = true;
  }
  fs::rename(staging, target, error);
  if (error) {
    if (moved_aside) {
      std::error_code ignored;
      // Puts the old panel back. The separate error code keeps the cause of the failed install for
      // the message below; if this rename fails too, the old panel stays under its previous- name.
      fs::rename(previous, target, ignored);
    }
    remove_quietly(staging);
    return std::unexpected("failed to install the Kiv CEP panel to " + display_path(target) + ": " + error_text(error));
  }
  // The new panel is in place by now, so a failed clean-up leaves a hidden folder behind but does
  // not fail the install.
  if (moved_aside) remove_quietly(previous);
  return {};
}

}  // namespace

// The mutex is not recursive: code that holds it must not call run_cep_panel_action or
// refresh_installed_cep_panel, which lock it again.
std::mutex& cep_panel_lock() {
  static std::mutex lock;
  return lock;
}

void set_cep_install_hooks(CepInstallHooks hooks) {
  std::lock_guard lock(hooks_mutex);
  installed_hooks = std::move(hooks);
}

std::vector<fs::path> find_cep_panel_targets(const fs::path& root, const std::optional<std::string>& bundle_id) {
  // Two empty optionals compare equal, so without this test a legacy folder with no readable id
  // would match a shipped panel with none.
  if (!bundle_id) return {};
  const fs::path legacy = root / std::string(kLegacyPanelFolder);
  std::error_code error;
  // symlink_status keeps a link of that name from counting as a legacy folder.
  if (!fs::is_directory(fs::symlink_status(legacy, error))) return {};
  // The same folder name with another bundle id is not treated as this panel, so neither install
  // nor uninstall touches it.
  if (read_extension_bundle_id(legacy) != bundle_id) return {};
  return {legacy};
}

// A folder that does not exist still gives a full record, with exists false, version "unknown" and
// "missing" as the hash of the panel files.
Json inspect_cep_panel_target(const fs::path& folder, const Json& shipped_hashes) {
  Json hashes = hash_cep_panel_files(folder);
  const bool exists = check_cep_panel_files(folder);
  // exists is needed beside the hash comparison, which skips index.html and lib/CSInterface.js: a
  // panel lacking one of those would otherwise count as matching.
  const bool matches = exists && matches_shipped(hashes, shipped_hashes);
  return Json{{"path", display_path(folder)},
              {"exists", exists},
              {"version", read_cep_bridge_version(folder)},
              {"bundleId", optional_text(read_extension_bundle_id(folder))},
              {"hashes", std::move(hashes)},
              {"matchesBundled", matches}};
}

void legacy_duplicate_flag(std::vector<Json>& targets, const std::vector<fs::path>& legacy, const Json& shipped_hashes) {
  for (const auto& folder : legacy) {
    Json record = inspect_cep_panel_target(folder, shipped_hashes);
    record["legacyDuplicate"] = true;
    targets.push_back(std::move(record));
  }
}

std::vector<std::string> path_list_texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  // A path need not be valid UTF-8, but JSON text must be, hence the lossy decoding.
  for (const auto& path : paths) texts.push_back(decode_utf8_lossy(path.string()));
  return texts;
}

Json cep_panel_status(const fs::path& shipped, const fs::path& root, std::optional<std::string_view> action) {
  const Json shipped_hashes = hash_cep_panel_files(shipped);
  const auto bundle_id = read_extension_bundle_id(shipped);
  // The primary target goes in first, whether or not it exists; the front() reads below depend on
  // that.
  std::vector<Json> targets{inspect_cep_panel_target(primary_panel_folder(root), shipped_hashes)};
  const auto legacy = find_cep_panel_targets(root, bundle_id);
  legacy_duplicate_flag(targets, legacy, shipped_hashes);

  const bool installed = targets.front()["exists"].get<bool>();
  bool healthy = installed;
  // One outdated copy spoils the result: a matching primary folder beside an old legacy one gives
  // installed true and installedHealthy false. With only a legacy folder both are false.
  for (const auto& target : targets) healthy = healthy && target["matchesBundled"].get<bool>();
  // Copied out here because targets is moved into the result below.
  Json installed_version = targets.front()["version"];
  return Json{{"action", action ? Json(std::string(*action)) : Json(nullptr)},
              {"platform", std::string(kBuildPlatform)},
              {"source", std::string(kPanelSource)},
              {"bundledPath", display_path(shipped)},
              {"bundleId", optional_text(bundle_id)},
              {"targetRoot", display_path(root)},
              {"bundledVersion", read_cep_bridge_version(shipped)},
              {"bundledHashes", shipped_hashes},
              {"installed", installed},
              {"installedHealthy", healthy},
              {"installedVersion", std::move(installed_version)},
              {"installedTargets", std::move(targets)},
              {"legacyDuplicates", path_list_texts(legacy)},
              {"availableVersion", nullptr},
              {"updatePolicy", std::string(kUpdatePolicy)},
              {"managedByBackend", false}};
}

// Copies depth first into a destination that may already exist, overwriting files of the same name
// and leaving out links. The first error ends it and what was copied so far remains;
// replace_target removes that remainder.
std::expected<void, std::string> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return std::unexpected("failed to create " + display_path(destination) + ": " + error_text(error));
  fs::directory_iterator entries(source, error);
  if (error) return std::unexpected("failed to read " + display_path(source) + ": " + error_text(error));
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::file_status kind = it->symlink_status(error);
    if (error) break;
    if (fs::is_symlink(kind)) continue;
    const fs::path target = destination / it->path().filename();
    if (fs::is_directory(kind)) {
      if (auto copied = copy_dir_recursive(it->path(), target); !copied) return copied;
      continue;
    }
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error);
    if (error) {
      return std::unexpected("failed to copy " + display_path(it->path()) + " to " + display_path(target) + ": " +
                             error_text(error));
    }
  }
  // Reached with an error from reading an entry's status or from advancing the iterator. The
  // latter may end the loop without entering its body again, so the test must stand after the
  // loop.
  if (error) {
    return std::unexpected("failed to read directory entry in " + display_path(source) + ": " + error_text(error));
  }
  return {};
}

std::expected<void, std::string> install_cep_panel(const fs::path& shipped, const fs::path& root) {
  std::error_code error;
  fs::create_directories(root, error);
  if (error) {
    return std::unexpected("failed to create CEP extensions directory " + display_path(root) + ": " + error_text(error));
  }
  // The primary folder is a target even when absent, which is how a first install creates it. A
  // legacy folder is refreshed under its own name rather than removed.
  std::vector<fs::path> targets{primary_panel_folder(root)};
  for (auto& legacy : find_cep_panel_targets(root, read_extension_bundle_id(shipped))) targets.push_back(legacy);
  const CepInstallHooks hooks = current_hooks();
  for (const auto& target : targets) {
    // Targets are replaced one by one and the first failure stops the loop; a target already
    // replaced keeps the new copy.
    if (auto replaced = replace_target(shipped, root, target, hooks); !replaced) return replaced;
  }
  return {};
}

// With nothing installed the list is empty and the call succeeds, so uninstalling twice is no
// error. The primary folder goes whatever bundle id it holds; the legacy one must match the
// shipped id.
std::expected<void, std::string> uninstall_cep_panel(const fs::path& shipped, const fs::path& root) {
  std::vector<fs::path> targets;
  if (path_exists_no_follow(primary_panel_folder(root))) targets.push_back(primary_panel_folder(root));
  for (auto& legacy : find_cep_panel_targets(root, read_extension_bundle_id(shipped))) targets.push_back(legacy);
  for (const auto& target : targets) {
    std::error_code error;
    // For a link this removes the link itself, not the folder it points to.
    fs::remove_all(target, error);
    if (error) {
      return std::unexpected("failed to uninstall CEP extension " + display_path(target) + ": " + error_text(error));
    }
  }
  return {};
}

std::expected<Json, std::string> run_cep_panel_action(const AppHandle& app, CepPanelAction action) {
  std::lock_guard lock(cep_panel_lock());
  auto shipped = bundled_cep_panel_dir(app);
  if (!shipped) return std::unexpected(shipped.error());
  auto root = cep_extensions_dir();
  if (!root) return std::unexpected(root.error());
  // Stays empty for an action that is neither install nor uninstall; the status then has a null
  // action and nothing is changed.
  std::optional<std::string_view> done;
  if (action == CepPanelAction::install) {
    if (auto installed = install_cep_panel(*shipped, *root); !installed) return std::unexpected(installed.error());
    done = kPanelInstalledAction;
  } else if (action == CepPanelAction::uninstall) {
    if (auto removed = uninstall_cep_panel(*shipped, *root); !removed) return std::unexpected(removed.error());
    done = kPanelUninstalledAction;
  }
  // Read after the change and under the same lock, so it describes the outcome.
  return cep_panel_status(*shipped, *root, done);
}

// Gives true only after a reinstall; false means that there was no panel to refresh or that the
// installed copies already match.
std::expected<bool, std::string> refresh_installed_cep_panel(const AppHandle& app) {
  std::lock_guard lock(cep_panel_lock());
  auto shipped = bundled_cep_panel_dir(app);
  if (!shipped) return std::unexpected(shipped.error());
  auto root = cep_extensions_dir();
  if (!root) return std::unexpected(root.error());
  const Json status = cep_panel_status(*shipped, *root, std::nullopt);
  // Does not bring the panel to a user who has none. A legacy folder alone is enough to go on: it
  // makes installedHealthy false, and the install then refreshes it and creates the primary folder
  // too.
  if (!status["installed"].get<bool>() && status["legacyDuplicates"].empty()) return false;
  if (status["installedHealthy"].get<bool>()) return false;
  if (auto installed = install_cep_panel(*shipped, *root); !installed) return std::unexpected(installed.error());
  return true;
}

}  // namespace kiv
