/*
 * Turns a request for a Skill id and version into an installed folder, handing errors back as
 * text. The id and version, the backend manifest, the archive bytes and their digest must all pass
 * before this code creates a folder. The bytes then become an unpacked package in a temporary
 * folder, and one rename brings that package into the skills folder. The cover, the state entry
 * and the backend report follow the rename because they concern a Skill already in place; a
 * failure among them does not undo it.
 */
#include "skills/zindle_install.hpp"

#include <sys/stat.h>

#include "backend/backend_request.hpp"
#include "backend/zindle_install_texts.hpp"
#include "base/ascii_case.hpp"
#include "base/path_segment.hpp"
#include "base/sha256.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "files/app_services.hpp"
#include "media/zindle_cover.hpp"
#include "platform/canonical_path.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/rename_no_replace.hpp"
#include "skills/skill_enable.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_manifest.hpp"
#include "skills/skill_state.hpp"
#include "skills/zindle_archive.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as an entry
// and takes the replacement path. A failed lstat, whatever its reason, counts as no entry.
bool has_entry(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Succeeds without comparing when the request has no digest or a blank one. Otherwise the text is
// trimmed, loses a lower-case "sha256:" prefix (7 characters) and is compared without regard to
// ASCII case: " sha256:AB12" is cut to "AB12" and matches "ab12".
std::expected<void, std::string> verify_digest(const std::optional<std::string>& expected_digest,
                                               const std::string& actual) {
  if (!expected_digest) return {};
  std::string_view expected = trim_white_space(*expected_digest);
  if (expected.empty()) return {};
  if (expected.starts_with("sha256:")) expected.remove_prefix(7);
  if (equals_ignoring_ascii_case(expected, actual)) return {};
  return std::unexpected("Zindle archive sha256 mismatch. expected=" + std::string(expected) + ", actual=" + actual);
}

// The trimmed, safe id and version. A leading "." is refused in the id too: the id names
// the installed folder, and the listing and the trash treat dot folders as their own.
std::expected<std::pair<std::string, std::string>, std::string> checked_segments(const ZindleInstallRequest& request) {
  auto skill_id = validate_path_segment(request.skillId, "skillId");
  if (!skill_id) return std::unexpected(std::move(skill_id.error()));
  if (skill_id->starts_with('.')) return std::unexpected(std::string("skillId contains an unsafe path segment."));
  auto version = validate_path_segment(request.version, "version");
  if (!version) return std::unexpected(std::move(version.error()));
  return std::pair{std::move(*skill_id), std::move(*version)};
}

// The extracted package, checked to hold a readable SKILL.md before anything moves.
std::expected<fs::path, std::string> extract_package(const fs::path& temp, const std::string& archive_name,
                                                     const std::string& bytes) {
  // The extractor takes a path, so the bytes go to disk first, beside the extract folder and not
  // inside it, which keeps the archive file out of the package.
  if (auto written = write_private_file_atomically(temp / archive_name, bytes); !written) {
    return std::unexpected(std::move(written.error()));
  }
  const fs::path extract = temp / "extract";
  std::error_code error;
  fs::create_directories(extract, error);
  if (auto failed = zindle_extract_dir_error(error, extract); !failed) return std::unexpected(failed.error());
  if (auto extracted = extract_zindle_archive(temp / archive_name, extract); !extracted) {
    remove_folder_tree(temp);
    return std::unexpected(std::move(extracted.error()));
  }
  // The path this check returns, rather than extract, is the folder the caller moves into place.
  auto root = zindle_missing_skill_md(verify_skill_package(extract));
  if (!root) return root;
  // Parsing serves only as a test here and its value is dropped; installed_skill_id parses again
  // after the move. A package that fails it never reaches the target, so the previous copy stays
  // untouched.
  if (auto manifest = parse_skill_manifest(*root); !manifest) {
    remove_folder_tree(temp);
    return std::unexpected(std::move(manifest.error()));
  }
  return root;
}

// A Placement means the new package is in the target, even when cleanup_failure is set.
struct Placement {
  fs::path target;
  std::optional<std::string> cleanup_failure;  // the backup could not be removed
};

// Moves the package to <skills>/<id>, the previous copy aside first and back on failure.
std::expected<Placement, std::string> move_into_place(const fs::path& package, const fs::path& skills,
                                                      const std::string& skill_id, const fs::path& temp,
                                                      const ZindleInstallSeams& seams) {
  Placement placement{skills / skill_id, std::nullopt};
  // For id "notes" at clock 1700000000000 this is ".notes.backup-1700000000000". The leading dot
  // cannot clash with a Skill id, since checked_segments refuses ids that start with one, and the
  // backup is a sibling of the target so that a plain rename can move it there and back.
  const fs::path backup = skills / ("." + skill_id + ".backup-" + std::to_string(seams.clock()));
  const bool replacing = has_entry(placement.target);
  if (replacing) {
    // This check comes before the first rename, so a refusal leaves the installed copy where it
    // was.
    if (auto inside = canonicalize_within_root(skills, placement.target, "installed Skill replacement"); !inside) {
      return std::unexpected(std::move(inside.error()));
    }
    const auto preserved = rename_no_replace(placement.target, backup);
    // error() may only be read from a failed result, so a success is passed on as an empty error
    // code.
    if (auto failed = zindle_preserve_error(preserved ? std::error_code() : preserved.error(), placement.target);
        !failed) {
      return std::unexpected(failed.error());
    }
  }
  // The target name is vacant by now, which the default rename needs because it does not replace
  // an existing entry.
  if (auto moved = seams.rename_into_place(package, placement.target); !moved) {
    // The result of putting the old copy back is ignored; the error reported is that of the failed
    // move.
    if (replacing) (void)rename_no_replace(backup, placement.target);
    remove_folder_tree(temp);
    return std::unexpected("failed to install Zindle Skill " + display_path(placement.target) + ": " +
                           os_error_text(moved.error()));
  }
  // The old copy is deleted only once the new one is in place. A failure here is recorded, not
  // returned, so the caller can still finish the state entry and the report.
  if (replacing) {
    if (auto cleaned = zindle_backup_cleanup_error(seams.remove_backup(backup), backup); !cleaned) {
      placement.cleanup_failure = cleaned.error();
    }
  }
  remove_folder_tree(temp);
  return placement;
}

// The cover is optional: each failed step gives false, which the installer passes on as
// coverCached without stopping.
bool cache_cover(const BackendClient& client, const std::string& skill_id, const fs::path& folder) {
  const auto record = backend_get(client, "/api/zindle/skills/" + skill_id);
  if (!record) return false;
  const auto url = zindle_cover_url(*record);
  if (!url) return false;
  const auto bytes = fetch_zindle_cover(*url);
  if (!bytes) return false;
  const auto cached = sniff_image_bytes(folder, *bytes);
  return cached && *cached;
}

// The id the listing and the state key the Skill by: its manifest's, read where it landed.
std::string installed_skill_id(const fs::path& folder, const std::string& fallback) {
  const auto manifest = parse_skill_manifest(folder);
  return manifest ? manifest->id : fallback;
}

}  // namespace

// The values fill ZindleInstallSeams by position, so their order has to follow its fields.
ZindleInstallSeams default_zindle_install_seams() {
  return {unix_millis_now, rename_no_replace, remove_folder_tree, kZindleMaxArchiveBytes};
}

std::expected<Json, std::string> backend_install_zindle_skill(AppHandle& app, BackendCommandConfig config,
                                                              const ZindleInstallRequest& request,
                                                              const ZindleInstallSeams& seams,
                                                              const BackendClientOptions& options) {
  // Both values go into request paths and folder names below, so they are validated before any
  // use.
  auto segments = checked_segments(request);
  if (!segments) return std::unexpected(std::move(segments.error()));
  const auto& [skill_id, version] = *segments;
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  const std::string version_path = "/api/zindle/skills/" + skill_id + "/versions/" + version;
  auto manifest = backend_get(*client, version_path + "/manifest");
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto archive = download_zindle_archive(*client, version_path + "/download", seams.max_archive_bytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  // The digest is taken from the bytes received and goes into the answer even when the request
  // gave none to compare with.
  const std::string digest = sha256_hex(*archive);
  if (auto verified = verify_digest(request.archiveSha256, digest); !verified) return std::unexpected(verified.error());

  auto data = app_data_dir();
  if (!data) return std::unexpected(std::move(data.error()));
  // Id "notes", version "1.2.0" and clock 1700000000000 give "notes-1.2.0-1700000000000", so
  // repeated installs at different clock values use separate folders.
  const fs::path temp =
      *data / "ZindleDownloads" / (skill_id + "-" + version + "-" + std::to_string(seams.clock()));
  std::error_code error;
  fs::create_directories(temp, error);
  if (error) return std::unexpected("failed to create Zindle temp directory " + display_path(temp) + ": " + os_error_text(error));
  auto package = extract_package(temp, skill_id + "-" + version + ".tar.gz", *archive);
  if (!package) return std::unexpected(std::move(package.error()));
  auto skills = kiv_user_skills_dir(app);
  if (!skills) return std::unexpected(std::move(skills.error()));
  fs::create_directories(*skills, error);
  if (auto failed = zindle_install_dir_error(error, *skills); !failed) return std::unexpected(failed.error());
  auto placed = move_into_place(*package, *skills, skill_id, temp, seams);
  if (!placed) return std::unexpected(std::move(placed.error()));

  const bool cover_cached = cache_cover(*client, skill_id, placed->target);
  // The manifest's id may differ from the catalogue's. The state entry uses the manifest's, while
  // the folder name, the report and the answer keep skill_id.
  const std::string state_id = installed_skill_id(placed->target, skill_id);
  auto stored = skill_state_store(app).update([&](Json& state) -> std::expected<void, std::string> {
    set_skill_state_entry(state, state_id, true, version);
    return {};
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto reported = report_skill_install_state(*client, skill_id, version, true);
  if (!reported) return std::unexpected(std::move(reported.error()));
  // Returned last, so a leftover backup is reported as an error only after the Skill has been
  // enabled and its installation reported.
  if (placed->cleanup_failure) return std::unexpected(std::move(*placed->cleanup_failure));
  return Json{{"ok", true},           {"skillId", skill_id},         {"version", version},
              {"archiveSha256", digest}, {"manifest", std::move(*manifest)}, {"installState", std::move(*reported)},
              {"coverCached", cover_cached}, {"installPath", display_path(placed->target)}};
}

}  // namespace kiv
