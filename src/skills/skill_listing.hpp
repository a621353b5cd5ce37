#pragma once

// The Skills the program knows: the shipped folder (source "bundled") and the user
// folder ("zindle" when the state records a version, else "local"), merged to one Skill
// per id, each with its enabled flag and installed version from skill-state.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "skills/skill_manifest.hpp"

namespace kiv {

// The runs of ASCII digits of a version, each as a number (runs too large are left out);
// none for an absent version or one without digits.
std::optional<std::vector<std::uint64_t>> skill_version_key(const std::optional<std::string>& version);

// The folder's Skills sorted by name; dot folders, non-folders and folders without a
// SKILL.md are passed over; one unreadable SKILL.md fails the whole listing.
std::expected<std::vector<SkillManifest>, std::string> list_skills_in_folder(const std::filesystem::path& folder,
                                                                             std::string_view source,
                                                                             const Json& state);

// One Skill per id: a higher version, then a higher manifest version, then zindle over
// the rest and local over bundled; on a full tie the one met first stays.
std::vector<SkillManifest> merge_skill_sources(const std::vector<SkillManifest>& skills);

struct InstalledSkills {
  std::filesystem::path bundled_root;
  std::filesystem::path user_root;
  std::vector<SkillManifest> skills;  // merged, unsorted
};

std::expected<InstalledSkills, std::string> gather_installed_skills(const AppHandle& app);

void sort_skills_by_name(std::vector<SkillManifest>& skills);

// The body of list_local_skills: {skillRoot, bundledSkillRoot, skills}.
std::expected<Json, std::string> list_local_skills(const AppHandle& app);

std::expected<std::vector<SkillManifest>, std::string> list_enabled_skills(const AppHandle& app);

// The first Skill with the id, canonicalised inside its root (the user root for local and
// zindle Skills); "Skill {id} was not found." when none has it.
std::expected<std::filesystem::path, std::string> locate_skill_folder(const std::vector<SkillManifest>& skills,
                                                                      std::string_view skill_id,
                                                                      const std::filesystem::path& bundled_root,
                                                                      const std::filesystem::path& user_root);

std::expected<std::filesystem::path, std::string> find_skill_folder(const AppHandle& app, std::string_view skill_id);

}  // namespace kiv
