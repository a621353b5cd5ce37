#pragma once

#include "json_value.hpp"
#include "skill_record.hpp"

namespace kiv::tools_cli {

// The skill object: every field but the folder and the SKILL.md text, absent
// optional texts as null, and an "execution" object of type, scripts, runners.
JsonValue skill_record_to_json(const SkillRecord& record);

// A present optional text as a string, an absent one as null.
JsonValue optional_text_json(const std::optional<std::string>& text);

}  // namespace kiv::tools_cli
