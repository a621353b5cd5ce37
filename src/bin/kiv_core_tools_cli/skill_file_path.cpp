/*
 * Checks that a requested path stays inside the skill's folder. Both paths are resolved, links and
 * ".." included, and then compared name by name, so a link that leads outside counts as escaped.
 * The folder has to exist, whereas a missing file passes here and fails only when read.
 */
#include "skill_file_path.hpp"

#include <system_error>

#include "io_error_text.hpp"

namespace kiv::tools_cli {
namespace {

using Resolution = std::expected<fs::path, std::string>;

Resolution resolved(const fs::path& path, bool must_exist) {
  if (path_has_nul(path)) return std::unexpected(kNulInPathText);
  std::error_code error;
  fs::path result = must_exist ? fs::canonical(path, error) : fs::weakly_canonical(path, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return result;
}

// Whole components of `folder` start `path`; a trailing empty name of a path
// written with a final separator does not count.
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    if (outer->empty()) continue;
    // The folder /skills/a does not hold /skills/ab, as whole names are compared.
    if (inner == path.end() || *inner != *outer) return false;
  }
  return true;
}

}  // namespace

std::expected<fs::path, std::variant<SkillFilePathRefusal, std::string>> resolve_skill_file_path(
    const fs::path& skill_dir, std::string_view requested) {
  while (requested.starts_with("./")) requested.remove_prefix(2);
  // An absolute requested path replaces skill_dir here, so the check below decides on it.
  fs::path joined = skill_dir / fs::path(requested);
  const Resolution folder = resolved(skill_dir, true);
  if (!folder) return std::unexpected(folder.error());
  const Resolution file = resolved(joined, false);
  if (!file) return std::unexpected(file.error());
  if (!lies_within(*file, *folder)) return std::unexpected(SkillFilePathRefusal::escaped);
  return joined;
}

}  // namespace kiv::tools_cli
