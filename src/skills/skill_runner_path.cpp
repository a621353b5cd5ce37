/*
 * Resolves a path from a Skill's manifest to a real file in two stages. The text is checked first,
 * for a relative form and an allowed top folder; then the canonical path is checked on disk, which
 * catches links that the text can't reveal.
 */
#include "skills/skill_runner_path.hpp"

#include <algorithm>

#include "base/path_components.hpp"
#include "base/portable_relative_path.hpp"
#include "base/unicode.hpp"
#include "platform/os_error.hpp"

namespace kiv {

std::expected<SkillRunnerPath, std::string> skill_runner_relative_path(const SkillManifest& skill,
                                                                       std::string_view path_text) {
  std::string_view rest = trim_white_space(path_text);
  while (rest.starts_with("./")) rest.remove_prefix(2);
  // Also reached by "./" alone, which the loop above strips to nothing.
  if (rest.empty()) return std::unexpected("missing Skill file path");
  const auto components = portable_relative_components(rest);
  if (!components) return std::unexpected("Skill file path must be relative and stay inside the Skill package");
  static constexpr std::string_view kFolders[] = {"references", "scripts", "assets"};
  if (components->empty() || std::ranges::find(kFolders, components->front()) == std::end(kFolders)) {
    return std::unexpected("Skill file path must be under references/, scripts/, or assets/");
  }
  std::error_code error;
  // The root must be canonical too, or a link in its own path would make the prefix test below
  // fail for files that are inside.
  const auto root = std::filesystem::canonical(skill.folder, error);
  if (error) return std::unexpected("failed to resolve Skill root: " + os_error_text(error));
  // "scripts\run.py" becomes "scripts/run.py", since a backslash is an ordinary filename character
  // on POSIX systems.
  std::string relative(rest);
  std::ranges::replace(relative, '\\', '/');
  const auto file = std::filesystem::canonical(root / relative, error);
  if (error) return std::unexpected("failed to resolve Skill file " + std::string(rest) + ": " + os_error_text(error));
  // canonical has followed the links, so a link in scripts/ that leads out of the folder is
  // refused here.
  if (file == root || !path_has_prefix(file, root)) return std::unexpected("Skill file path escaped the Skill package");
  if (!std::filesystem::is_regular_file(file, error)) {
    return std::unexpected("Skill file '" + std::string(rest) + "' is not a file");
  }
  return SkillRunnerPath{file, std::move(relative)};
}

}  // namespace kiv
