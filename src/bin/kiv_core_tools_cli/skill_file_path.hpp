#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "file_system.hpp"

namespace kiv::tools_cli {

enum class SkillFilePathRefusal { escaped };

// The requested path joined onto the skill folder, once leading "./" pieces
// are removed, when its resolved form stays inside the resolved skill folder.
// Fails with the refusal, or with the resolution's error text.
std::expected<fs::path, std::variant<SkillFilePathRefusal, std::string>> resolve_skill_file_path(
    const fs::path& skill_dir, std::string_view requested);

}  // namespace kiv::tools_cli
