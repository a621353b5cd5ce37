/*
 * Gathers the Skills of the bundled and the user folder into one list with a single entry per id.
 * Each folder is scanned into manifests, whose source, enabled flag and version are then adjusted
 * from the saved state, and duplicates are settled by version and source. The full listing, the
 * enabled list and the folder lookup by id each gather afresh, so they see the folders and the
 * state as they are at that call.
 */
#include "skills/skill_listing.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/unicode.hpp"
#include "files/app_services.hpp"
#include "platform/canonical_path.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_record.hpp"
#include "skills/skill_state.hpp"

namespace kiv {
namespace {

// -1, 0 or 1 as `a` has the lower, no different, or the higher key; a key beats none.
int compare_keys(const std::optional<std::vector<std::uint64_t>>& a,
                 const std::optional<std::vector<std::uint64_t>>& b) {
  if (a && !b) return 1;
  if (!a && b) return -1;
  // At this point the keys are both present or both absent, so testing one is enough before both
  // are dereferenced.
  if (!a || *a == *b) return 0;
  // Vectors compare number by number, so {1, 10} is above {1, 9}, and a longer key wins over its
  // own beginning: {1, 2, 0} is above {1, 2}.
  return *a < *b ? -1 : 1;
}

bool incoming_wins(const SkillManifest& incoming, const SkillManifest& kept) {
  // An order of 0 makes the condition false and passes the decision on to the manifest version and
  // then to the source.
  if (const int order = compare_keys(skill_version_key(incoming.version), skill_version_key(kept.version))) {
    return order > 0;
  }
  if (const int order =
          compare_keys(skill_version_key(incoming.manifest_version), skill_version_key(kept.manifest_version))) {
    return order > 0;
  }
  // With equal keys, zindle replaces any other source and local replaces bundled; in the remaining
  // cases the kept entry stays.
  return (incoming.source == "zindle" && kept.source != "zindle") ||
         (incoming.source == "local" && kept.source == "bundled");
}

}  // namespace

// Whatever is not a digit merely separates numbers: "v1.2.10" gives {1, 2, 10} and "1.0-beta2"
// gives {1, 0, 2}. Text without a usable number gives none, which compare_keys ranks lowest.
std::optional<std::vector<std::uint64_t>> skill_version_key(const std::optional<std::string>& version) {
  if (!version) return std::nullopt;
  std::vector<std::uint64_t> key;
  const auto text = trim_white_space(*version);
  std::size_t index = 0;
  while (index < text.size()) {
    if (text[index] < '0' || text[index] > '9') {
      ++index;
      continue;
    }
    std::uint64_t number = 0;
    bool overflow = false;
    for (; index < text.size() && text[index] >= '0' && text[index] <= '9'; ++index) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text[index] - '0');
      // Tested before the multiplication: 1844674407370955161 may still take a 5, which gives
      // UINT64_MAX, but not a 6. After an overflow the loop still consumes the remaining digits,
      // so they are not read as a second number, and the wrapped value is dropped.
      if (number > (UINT64_MAX - digit) / 10) overflow = true;
      number = number * 10 + digit;
    }
    if (!overflow) key.push_back(number);
  }
  if (key.empty()) return std::nullopt;
  return key;
}

void sort_skills_by_name(std::vector<SkillManifest>& skills) {
  // The stable sort leaves Skills of equal name in the order they already had.
  std::ranges::stable_sort(skills, {}, &SkillManifest::name);
}

std::expected<std::vector<SkillManifest>, std::string> list_skills_in_folder(const std::filesystem::path& folder,
                                                                             std::string_view source,
                                                                             const Json& state) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::unexpected("failed to read Skill directory " + display_path(folder) + ": " + os_error_text(errno));
  std::vector<SkillManifest> skills;
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected("failed to read Skill entry: " + os_error_text(errno));
      break;
    }
    const std::string name = entry->d_name;
    // Skips "." and ".." along with hidden entries.
    if (name.starts_with('.')) continue;
    const auto skill_folder = folder / name;
    // Entries that are no folder or have no SKILL.md are passed over, but a manifest that fails to
    // parse ends the whole listing.
    if (!is_followed_folder(skill_folder) || !has_followed_metadata(skill_folder / "SKILL.md")) continue;
    auto manifest = parse_skill_manifest(skill_folder);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    const auto installed_version = read_version_field(manifest->id, state);
    // For the user folder the caller passes "zindle", which is then split: a version recorded in
    // the state makes the Skill zindle, no record makes it local.
    manifest->source = source == "zindle" ? (installed_version ? "zindle" : "local") : std::string(source);
    manifest->enabled = skill_state_enabled(state, manifest->id);
    // The state is looked up by id, so a bundled and a user copy of one Skill get the same
    // recorded version. Their merge is then decided by the manifest version or the source.
    if (installed_version) manifest->version = installed_version;
    skills.push_back(std::move(*manifest));
  }
  sort_skills_by_name(skills);
  return skills;
}

std::vector<SkillManifest> merge_skill_sources(const std::vector<SkillManifest>& skills) {
  std::vector<SkillManifest> merged;
  for (const auto& skill : skills) {
    const auto kept = std::ranges::find(merged, skill.id, &SkillManifest::id);
    if (kept == merged.end()) {
      // A new id is appended, while a winner takes over the place of the entry it replaces, so the
      // order of first appearance holds.
      merged.push_back(skill);
    } else if (incoming_wins(skill, *kept)) {
      *kept = skill;
    }
  }
  return merged;
}

std::expected<InstalledSkills, std::string> gather_installed_skills(const AppHandle& app) {
  auto layout = ensure_kiv_files_layout(app, std::nullopt);
  if (!layout) return std::unexpected(std::move(layout.error()));
  auto user_root = kiv_user_skills_dir(app);
  if (!user_root) return std::unexpected(std::move(user_root.error()));
  InstalledSkills installed{layout->builtin / "skills", std::move(*user_root), {}};
  // Read once, so that both folders are judged by the same state.
  const Json state = read_skill_state();
  auto skills = list_skills_in_folder(installed.bundled_root, "bundled", state);
  if (!skills) return std::unexpected(std::move(skills.error()));
  // The user folder may be absent and then adds nothing, whereas the bundled folder has to be
  // readable.
  if (has_followed_metadata(installed.user_root)) {
    auto user_skills = list_skills_in_folder(installed.user_root, "zindle", state);
    if (!user_skills) return std::unexpected(std::move(user_skills.error()));
    std::ranges::move(*user_skills, std::back_inserter(*skills));
  }
  installed.skills = merge_skill_sources(*skills);
  return installed;
}

std::expected<Json, std::string> list_local_skills(const AppHandle& app) {
  auto installed = gather_installed_skills(app);
  if (!installed) return std::unexpected(std::move(installed.error()));
  // Each folder's list was sorted on its own and the merge only joined them, so the result needs
  // sorting again.
  sort_skills_by_name(installed->skills);
  Json records = Json::array();
  for (const auto& skill : installed->skills) records.push_back(skill_record_json(skill));
  return Json{{"skillRoot", display_path(installed->user_root)},
              {"bundledSkillRoot", display_path(installed->bundled_root)},
              {"skills", std::move(records)}};
}

std::expected<std::vector<SkillManifest>, std::string> list_enabled_skills(const AppHandle& app) {
  auto installed = gather_installed_skills(app);
  if (!installed) return std::unexpected(std::move(installed.error()));
  std::erase_if(installed->skills, [](const SkillManifest& skill) { return !skill.enabled; });
  sort_skills_by_name(installed->skills);
  // The explicit move is needed because a member reached through the expected would otherwise be
  // copied.
  return std::move(installed->skills);
}

std::expected<std::filesystem::path, std::string> locate_skill_folder(const std::vector<SkillManifest>& skills,
                                                                      std::string_view skill_id,
                                                                      const std::filesystem::path& bundled_root,
                                                                      const std::filesystem::path& user_root) {
  const auto skill = std::ranges::find(skills, skill_id, &SkillManifest::id);
  if (skill == skills.end()) return std::unexpected("Skill " + std::string(skill_id) + " was not found.");
  // The source picks the root that the Skill's folder is checked against, so it must match the
  // folder the Skill was listed from.
  const bool user = skill->source == "local" || skill->source == "zindle";
  return canonicalize_within_root(user ? user_root : bundled_root, skill->folder, "Skill folder");
}

std::expected<std::filesystem::path, std::string> find_skill_folder(const AppHandle& app, std::string_view skill_id) {
  auto installed = gather_installed_skills(app);
  if (!installed) return std::unexpected(std::move(installed.error()));
  return locate_skill_folder(installed->skills, skill_id, installed->bundled_root, installed->user_root);
}

}  // namespace kiv
