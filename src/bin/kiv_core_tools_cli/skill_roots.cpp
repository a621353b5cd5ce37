/*
 * Works out which folders to search for skills and in what order. Every root passes a check on
 * disk before it is added, so the result may be empty.
 */
#include "skill_roots.hpp"

#include <cstdlib>

#include "unicode_text.hpp"

namespace kiv::tools_cli {
namespace {

constexpr const char* kSkillsFolderName = "KivSkills";

}  // namespace

fs::path default_app_data_dir() {
  const char* home = std::getenv("HOME");
  // The null test must come first, because building a string view from a null pointer is
  // undefined.
  const fs::path base = home != nullptr && is_valid_utf8(home) ? fs::path(home) : fs::path();
  return base / ".local" / "share" / "app.velmor.kiv";
}

void keep_existing_skill_roots(std::vector<fs::path>& roots, std::vector<fs::path> candidates) {
  for (fs::path& candidate : candidates) {
    if (names_directory(candidate)) roots.push_back(std::move(candidate));
  }
}

std::vector<fs::path> find_skill_roots(const fs::path& app_data_dir, const fs::path& resource_dir) {
  std::vector<fs::path> roots;
  // With another data folder the user's profile is not consulted at all.
  if (same_path(app_data_dir, default_app_data_dir())) {
    if (const char* profile = std::getenv("USERPROFILE")) {
      const fs::path kiv_files = fs::path(profile) / ".kiv-files";
      keep_existing_skill_roots(roots, {kiv_files / "skills", kiv_files / "builtin/skills"});
    }
  }
  fs::path resource_root = resource_dir / kSkillsFolderName;
  // The parent's folder is a fallback, so at most one of these two is added.
  if (path_exists(resource_root)) {
    roots.push_back(std::move(resource_root));
  } else if (const auto parent = parent_of(resource_dir)) {
    fs::path parent_root = *parent / kSkillsFolderName;
    if (path_exists(parent_root)) roots.push_back(std::move(parent_root));
  }
  fs::path app_data_root = app_data_dir / kSkillsFolderName;
  if (path_exists(app_data_root)) roots.push_back(std::move(app_data_root));
  return roots;
}

}  // namespace kiv::tools_cli
