#pragma once

// A file named in a Skill's manifest (a script, a reference or an asset), checked to lie
// inside the Skill folder under references/, scripts/ or assets/.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "skills/skill_manifest.hpp"

namespace kiv {

struct SkillRunnerPath {
  std::filesystem::path absolute;  // canonical, links resolved
  std::string relative;            // as written, trimmed, leading "./" dropped, "\" turned to "/"
};

std::expected<SkillRunnerPath, std::string> skill_runner_relative_path(const SkillManifest& skill,
                                                                       std::string_view path_text);

}  // namespace kiv
