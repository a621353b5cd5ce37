#pragma once

// kiv_run_skill: runs an enabled script Skill in After Effects. The parameters and the
// Skill's primary script under scripts/ become one JSX text sent through execute_raw_jsx;
// a run that succeeded is read back (the composition the runner named, else the active
// context) and the read-back is returned as evidence, unjudged.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "skills/skill_manifest.hpp"

namespace kiv {

struct SkillRunRequest {
  std::string path;
  std::string script;
  std::string sha256;
  std::uint64_t bytes = 0;
};

const SkillManifest* find_skill_by_name(const std::vector<SkillManifest>& skills, std::string_view name);

std::expected<SkillRunRequest, std::string> build_skill_run_request(const SkillManifest& skill, const Json& parameters);

// "var KIV_PARAMS = <compact JSON>;\n" followed by the script text. U+2028 and U+2029 are
// written as escapes so they cannot end a string literal of the JavaScript host.
std::string compose_skill_script(const Json& parameters, std::string_view script_text);

// A string holding JSON text is replaced by its value, to any depth.
Json parse_embedded_json(const Json& value);

// The first string member under the key, depth first, object members in key order.
std::optional<std::string> find_text_by_key(const Json& value, std::string_view key);

}  // namespace kiv
