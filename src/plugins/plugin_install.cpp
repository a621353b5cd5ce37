/*
 * Installs, updates and removes plugin folders under the plugins directory, keeping each folder in
 * step with its registry record. An install fetches the source into a staging folder by copy or
 * git clone, has the manifest read there, and then swap_and_register renames the result into place
 * and saves the registry. An update is an install that carries an existing name and so replaces
 * the record at a known position. A removal sets the folder aside, saves the shortened registry
 * and lets the folder be deleted at the end. OperationFolder owns the temporary folders, and a
 * failed roll-back tells it to keep them.
 */
#include "plugins/plugin_install.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "base/error_result.hpp"
#include "base/unicode.hpp"
#include "files/directory_migration.hpp"
#include "files/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "plugins/plugin_fault_points.hpp"
#include "plugins/plugin_manifest.hpp"
#include "plugins/plugin_source.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Check = std::expected<void, std::string>;

constexpr std::string_view kStagingPrefix = ".install-";
constexpr int kFolderNameAttempts = 32;
constexpr std::string_view kRollbackPreviousFailed = "Plugin rollback failed; previous contents retained in staging";
constexpr std::string_view kRollbackContentsFailed = "Plugin rollback failed; contents retained in staging";

// A folder of the operation (staging or removal) that is deleted with everything in it
// when the operation ends, unless a failed roll-back left something the user needs in it.
class OperationFolder {
 public:
  static std::expected<OperationFolder, std::string> create(const fs::path& parent, std::string_view prefix) {
    for (int attempt = 0; attempt < kFolderNameAttempts; ++attempt) {
      // random_temp_name gives ".tmp" and six random letters or digits.
      const auto path = parent / (std::string(prefix) + random_temp_name().substr(4));
      // mkdir fails when the path already exists, so a folder obtained here belongs to this
      // operation alone. Only such a name clash uses up another attempt; a different error ends
      // the loop at once.
      if (::mkdir(path.c_str(), 0700) == 0) return OperationFolder(path);
      if (errno != EEXIST) return std::unexpected(os_error_text(errno));
    }
    return std::unexpected(os_error_text(EEXIST));
  }
  OperationFolder(OperationFolder&& other) noexcept : path_(std::move(other.path_)), keep_(other.keep_) {
    // The moved-from object must not delete the folder its successor now owns, and create() moves
    // the object into its result.
    other.keep_ = true;
  }
  OperationFolder(const OperationFolder&) = delete;
  OperationFolder& operator=(const OperationFolder&) = delete;
  OperationFolder& operator=(OperationFolder&&) = delete;
  ~OperationFolder() {
    // A destructor has no way to report a failure, so a folder that cannot be removed simply stays
    // behind.
    if (!keep_) static_cast<void>(remove_tree(path_));
  }

  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  explicit OperationFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  bool keep_ = false;
};

// lstat makes a dangling link count as existing. A path that cannot be examined counts as absent.
bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Each rename is a named fault point, so tests can make a swap or a roll-back step fail.
Check rename_path(const fs::path& from, const fs::path& to, std::string_view point) {
  // The fault point comes before the rename, so an injected failure leaves both paths as they
  // were.
  if (auto fault = plugin_fault_point(point); !fault) return fault;
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// True when `inner` is `outer` or lies below it, compared component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // Comparing components and not characters keeps "/a/plugins2" out of "/a/plugins", while
    // "/a/plugins/x" is inside. Running out of inner components first means that inner lies above
    // outer.
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool has_dot_dot_segment(std::string text) {
  // Backslashes count as separators for this test, so "/a\..\b" is refused just like "/a/../b".
  std::ranges::replace(text, '\\', '/');
  for (std::size_t start = 0;;) {
    const auto slash = text.find('/', start);
    if (text.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0) return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

// Copies the plugin folder into `contents`, leaving out only a top-level .git.
Check copy_plugin_folder(const fs::path& plugin_dir, const fs::path& contents) {
  if (::mkdir(contents.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  return visit_folder_entries(plugin_dir, [&](std::string_view name) -> Check {
    if (name == ".git") return {};
    return migrate_directory_tree(plugin_dir / name, contents / name);
  });
}

// What a fetch hands to build_record. The commit stays empty for a local source without .git or
// one whose HEAD git cannot resolve.
struct Fetched {
  std::string source;  // as recorded
  std::optional<std::string> commit;
};

std::expected<Fetched, std::string> fetch_local(std::string_view source, const fs::path& plugins,
                                                const PluginLocation& location, const fs::path& contents,
                                                const PluginInstallOptions& options) {
  // Both this test and the link test need the path as given, because canonical() resolves ".."
  // segments and links away.
  if (has_dot_dot_segment(std::string(source))) return std::unexpected(std::string("Invalid plugin source path"));
  const fs::path source_path{std::string(source)};
  if (auto refused = refuse_linked_path(source_path); !refused) return std::unexpected(refused.error());
  std::error_code error;
  const auto canonical = fs::canonical(source_path, error);
  if (error) return std::unexpected(os_error_text(error));
  // canonical() fails on a path that does not exist; install_plugin has created the plugins folder
  // before calling this.
  const auto canonical_plugins = fs::canonical(plugins, error);
  if (error) return std::unexpected(os_error_text(error));
  // Neither folder may contain the other. With plugins at "/r/plugins", the source "/r" would make
  // the copy take in its own staging folder, and "/r/plugins/x" would install from the managed
  // tree; both are refused, while "/r/plugins2" passes.
  if (!fs::is_directory(canonical, error) || within(canonical, canonical_plugins) ||
      within(canonical_plugins, canonical)) {
    return std::unexpected(std::string("Invalid plugin source directory"));
  }
  if (location.gitRef || location.gitSha) return std::unexpected(std::string("Git pin requires a git source"));
  auto plugin_dir = marketplace_plugin_dir(location, canonical);
  if (!plugin_dir) return std::unexpected(plugin_dir.error());
  if (auto copied = copy_plugin_folder(*plugin_dir, contents); !copied) return std::unexpected(copied.error());
  Fetched fetched{display_path(canonical), std::nullopt};
  // The test looks at the source's top folder, not at its pluginPath, and accepts .git as a file
  // as well as a folder. A failing rev-parse, as in a repository without commits, does not fail
  // the install.
  if (exists_no_follow(canonical / ".git")) {
    if (auto commit = run_git(canonical, {"rev-parse", "HEAD"}, options.git_timeout)) fetched.commit = *commit;
  }
  return fetched;
}

std::expected<Fetched, std::string> fetch_git(std::string_view source, const fs::path& staging,
                                              const PluginLocation& location, const fs::path& contents,
                                              const PluginInstallOptions& options) {
  const auto clone = staging / "clone";
  if (!is_valid_utf8(clone.native())) return std::unexpected(std::string("Invalid staging path"));
  // The "--" stops git from reading a source that starts with "-" as an option. --no-local makes
  // git use its normal transport for a source on the same machine instead of copying or
  // hard-linking the object files.
  if (auto cloned = run_git(std::nullopt, {"clone", "--no-local", "--", std::string(source), clone.native()},
                            options.git_timeout);
      !cloned) {
    return std::unexpected(cloned.error());
  }
  // gitSha wins when both pins are set. Without a pin the clone stays on the branch git checked
  // out.
  if (const auto& pin = location.gitSha ? location.gitSha : location.gitRef) {
    // The "^{commit}" suffix peels an annotated tag down to its commit and fails for an object
    // that leads to none. The checkout then gets the resolved hash instead of the pin's own text.
    auto resolved = run_git(clone, {"rev-parse", "--verify", *pin + "^{commit}"}, options.git_timeout);
    if (!resolved) return std::unexpected(resolved.error());
    if (auto checked_out = run_git(clone, {"checkout", "--detach", *resolved}, options.git_timeout); !checked_out) {
      return std::unexpected(checked_out.error());
    }
  }
  // Read after the checkout, so the recorded commit is the one whose files are copied below.
  auto commit = run_git(clone, {"rev-parse", "HEAD"}, options.git_timeout);
  if (!commit) return std::unexpected(commit.error());
  auto plugin_dir = marketplace_plugin_dir(location, clone);
  if (!plugin_dir) return std::unexpected(plugin_dir.error());
  if (auto copied = copy_plugin_folder(*plugin_dir, contents); !copied) return std::unexpected(copied.error());
  return Fetched{std::string(source), std::move(*commit)};
}

// A value of another type counts as absent. This matters for displayName and category, which
// check_identity does not test: a displayName of 5 is recorded as none.
std::optional<std::string> manifest_text(const Json& manifest, const char* key) {
  const auto found = manifest.find(key);
  if (found == manifest.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

PluginRecord build_record(const NormalizedPluginManifest& normalized, Fetched fetched, PluginSourceKind kind,
                          const PluginLocation& location, const PluginRecord* replaced) {
  const Json& manifest = normalized.manifest;
  PluginRecord record;
  // Indexing a const Json needs the key to be present; read_plugin_manifest has already refused a
  // manifest without a string name.
  record.name = manifest["name"].get<std::string>();
  record.source = std::move(fetched.source);
  record.sourceKind = std::string(plugin_source_kind_name(kind));
  record.location = location;
  record.format = normalized.format;
  record.version = manifest_text(manifest, "version");
  record.commit = std::move(fetched.commit);
  record.description = manifest_text(manifest, "description");
  record.displayName = manifest_text(manifest, "displayName");
  record.category = manifest_text(manifest, "category");
  if (const auto author = manifest.find("author"); author != manifest.end()) record.author = *author;
  record.skipped = normalized.skipped;
  // An update keeps the user's enabled state and env from the old record; the other fields come
  // from the new manifest and fetch.
  if (replaced != nullptr) {
    record.enabled = replaced->enabled;
    record.env = replaced->env;
  }
  return record;
}

// Moves the new contents into place and writes the registry, undoing the swap when
// either fails.
Check swap_and_register(const fs::path& root, OperationFolder& staging, const fs::path& contents,
                        const fs::path& target, std::vector<PluginRecord>& records, std::optional<std::size_t> position,
                        PluginRecord record) {
  const auto previous = staging.path() / "previous";
  if (position) {
    // The old folder goes into staging, so a successful update deletes it together with the
    // staging folder. If this rename fails, nothing has changed yet and no roll-back is needed.
    if (auto moved = rename_path(target, previous, "set-aside-rename"); !moved) return moved;
  } else if (exists_no_follow(target)) {
    return error_result("Unregistered plugin directory already exists");
  }
  const auto restore_previous = [&]() -> Check {
    // On a first install nothing was set aside, so this succeeds without doing anything. If the
    // rename back fails, staging holds the only copy of the old plugin and must outlive the
    // operation.
    if (exists_no_follow(previous) && !rename_path(previous, target, "restore-rename")) {
      staging.keep();
      return error_result(kRollbackPreviousFailed);
    }
    return {};
  };
  // After a successful roll-back the caller gets the rename's own error; a failed roll-back
  // replaces it, because the user then has to recover files.
  if (auto moved = rename_path(contents, target, "swap-rename"); !moved) {
    if (auto restored = restore_previous(); !restored) return restored;
    return moved;
  }
  // The list is changed only in memory here and is not restored if saving fails. That is enough
  // because install_plugin loads its own list and drops it on return.
  if (position) {
    records[*position] = std::move(record);
  } else {
    records.push_back(std::move(record));
  }
  // Saving comes last, so a newly saved record refers to a folder that is already in place.
  if (auto saved = save_plugin_registry(root, records); !saved) {
    // The new folder has to go before the old one returns, since rename cannot replace a directory
    // that is not empty. If it cannot be removed, staging is kept, as the previous contents may be
    // in it.
    if (!remove_tree(target)) {
      staging.keep();
      return error_result(kRollbackContentsFailed);
    }
    if (auto restored = restore_previous(); !restored) return restored;
    return saved;
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> plugins_dir(const fs::path& root) {
  auto dir = root / "plugins";
  if (auto refused = refuse_linked_path(dir); !refused) return std::unexpected(refused.error());
  return dir;
}

std::expected<fs::path, std::string> marketplace_plugin_dir(const PluginLocation& location, const fs::path& fetched) {
  auto dir = location.pluginPath ? fetched / *location.pluginPath : fetched;
  // The link test has to come first, because is_directory follows links.
  if (auto refused = refuse_linked_path(dir); !refused) return std::unexpected(refused.error());
  std::error_code error;
  if (!fs::is_directory(dir, error)) return std::unexpected(std::string("Marketplace plugin directory is missing"));
  return dir;
}

// Everything up to swap_and_register works in staging or only reads, so an early return leaves the
// installed plugins and the registry untouched, and the staging destructor cleans up. The only
// lasting trace is the plugins folder itself, if it was missing.
std::expected<PluginRecord, std::string> install_plugin(const fs::path& root, std::string_view source,
                                                        const std::optional<std::string>& existing_name,
                                                        const PluginLocation& location,
                                                        const PluginInstallOptions& options) {
  if (auto checked = check_plugin_location(location); !checked) return std::unexpected(checked.error());
  auto records = load_plugin_registry(root);
  if (!records) return std::unexpected(records.error());
  std::optional<std::size_t> position;
  if (existing_name) {
    if (auto valid = validate_plugin_name(*existing_name); !valid) return std::unexpected(valid.error());
    const auto* found = find_plugin_record(*records, *existing_name);
    if (found == nullptr) return std::unexpected(std::string(kPluginNotInstalled));
    // An index is kept for the later replacement in the list; it stays valid because the list is
    // not changed before swap_and_register.
    position = static_cast<std::size_t>(found - records->data());
  }
  auto plugins = plugins_dir(root);
  if (!plugins) return std::unexpected(plugins.error());
  if (auto created = create_private_dirs(*plugins); !created) return std::unexpected(created.error());
  // Staging lies inside the plugins folder, so moving contents to their target is a rename between
  // neighbours and not a copy across file systems.
  auto staging = OperationFolder::create(*plugins, kStagingPrefix);
  if (!staging) return std::unexpected(staging.error());
  const auto contents = staging->path() / "contents";

  // A placeholder error that both branches below overwrite or return before using.
  std::expected<Fetched, std::string> fetched = std::unexpected(std::string());
  PluginSourceKind kind = PluginSourceKind::local;
  // A leading slash alone decides for a local folder, so "./plugin" goes to classify_plugin_source
  // instead.
  if (source.starts_with('/')) {
    fetched = fetch_local(source, *plugins, location, contents, options);
  } else {
    auto classified = classify_plugin_source(source);
    if (!classified) return std::unexpected(classified.error());
    kind = *classified;
    fetched = fetch_git(source, staging->path(), location, contents, options);
  }
  if (!fetched) return std::unexpected(fetched.error());

  // The staged copy is read, not the source, because read_plugin_manifest writes a normalized
  // plugin.json into the folder it is given.
  auto normalized = read_plugin_manifest(contents);
  if (!normalized) return std::unexpected(normalized.error());
  const std::string name = normalized->manifest["name"].get<std::string>();
  if (location.expectedName && *location.expectedName != name) {
    return std::unexpected(std::string("Marketplace plugin name does not match manifest"));
  }
  // The target folder is derived from the manifest name but the record position from
  // existing_name. If they differed, the swap would set aside one plugin's folder and overwrite
  // another's record.
  if (existing_name && name != *existing_name) return std::unexpected(std::string("Plugin update changed its name"));
  if (!existing_name && find_plugin_record(*records, name) != nullptr) {
    return std::unexpected(std::string("Plugin is already installed"));
  }
  // Points into the list, so build_record must copy from it before swap_and_register overwrites
  // that element.
  const PluginRecord* replaced = position ? &(*records)[*position] : nullptr;
  PluginRecord record = build_record(*normalized, std::move(*fetched), kind, location, replaced);
  const auto target = *plugins / name;
  if (auto refused = refuse_linked_path(target); !refused) return std::unexpected(refused.error());
  if (auto swapped = swap_and_register(root, *staging, contents, target, *records, position, record); !swapped) {
    return std::unexpected(swapped.error());
  }
  return record;
}

std::expected<PluginRecord, std::string> update_plugin(const fs::path& root, std::string_view name,
                                                       const PluginInstallOptions& options) {
  auto records = load_plugin_registry(root);
  if (!records) return std::unexpected(records.error());
  const auto* record = find_plugin_record(*records, name);
  if (record == nullptr) return std::unexpected(std::string(kPluginNotInstalled));
  // The recorded location is used again, pins included, so a plugin pinned by gitSha gets the same
  // commit. The arguments refer into this function's own list, which outlives the call, while
  // install_plugin loads a second one.
  return install_plugin(root, record->source, record->name, record->location, options);
}

std::expected<void, std::string> remove_plugin(const fs::path& root, SessionProtection& protection,
                                               std::string_view name) {
  // The name becomes part of a path below, so it is validated before anything is built from it.
  if (auto valid = validate_plugin_name(name); !valid) return valid;
  auto records = load_plugin_registry(root);
  if (!records) return std::unexpected(records.error());
  const auto* found = find_plugin_record(*records, name);
  if (found == nullptr) return error_result(kPluginNotInstalled);
  auto plugins = plugins_dir(root);
  if (!plugins) return std::unexpected(plugins.error());
  const auto target = *plugins / std::string(name);
  if (auto refused = refuse_linked_path(target); !refused) return refused;
  auto removal = OperationFolder::create(*plugins, ".tmp");
  if (!removal) return std::unexpected(removal.error());
  const auto previous = removal->path() / "previous";
  // Moving the folder aside instead of deleting it lets a failed registry save be undone by one
  // rename. If the folder is missing this fails and the record stays.
  if (auto moved = rename_path(target, previous, "set-aside-rename"); !moved) return moved;
  // Copied before the erase, which invalidates the pointer to the record.
  const auto removed_env = found->env;
  records->erase(records->begin() + (found - records->data()));
  if (auto saved = save_plugin_registry(root, *records); !saved) {
    if (!rename_path(previous, target, "restore-rename")) {
      removal->keep();
      return error_result(kRollbackPreviousFailed);
    }
    return saved;
  }
  // Forgetting earlier would mean that a failed save restores a plugin whose stored values are
  // already gone.
  for (const auto& [key, stored] : removed_env) protection.forget(stored);
  return {};
}

}  // namespace kiv
