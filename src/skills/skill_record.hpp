#pragma once

// The page's record of one listed Skill, with its cover and example images embedded as
// data URLs so the page reads no files itself.
#include "base/json.hpp"
#include "skills/skill_manifest.hpp"

namespace kiv {

// Never fails: an unusable cover gives null and an unusable example is left out.
Json skill_record_json(const SkillManifest& skill);

}  // namespace kiv
