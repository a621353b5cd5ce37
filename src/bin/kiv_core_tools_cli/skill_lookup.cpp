/*
 * Finds the skill a tool call names, or the error result to return instead. find_requested_skill
 * checks the arguments before look_up_skill parses the catalogue, so a refused call does not pay
 * for that.
 */
#include "skill_lookup.hpp"

#include "error_result.hpp"
#include "skill_catalogue.hpp"
#include "skill_roots.hpp"
#include "unicode_text.hpp"

namespace kiv::tools_cli {

// Compares lower-cased forms. The first match in catalogue order wins, so a bundled skill hides an
// installed one of the same name, and an earlier displayName beats a later name.
const SkillRecord* find_cli_skill_by_name(const std::vector<SkillRecord>& records, std::string_view name) {
  const std::string key = unicode_lowercase(name);
  for (const SkillRecord& record : records) {
    if (unicode_lowercase(record.name) == key || unicode_lowercase(record.id) == key ||
        unicode_lowercase(record.displayName) == key) {
      return &record;
    }
  }
  return nullptr;
}

std::variant<SkillLookup, JsonValue> look_up_skill(const std::vector<fs::path>& roots, std::string_view name) {
  SkillLookup lookup{parse_skill_markdown(roots), 0};
  if (const SkillRecord* found = find_cli_skill_by_name(lookup.records, name)) {
    // An index stays right whether lookup is moved or copied into the returned variant; a pointer
    // would not survive a copy.
    lookup.found_index = static_cast<std::size_t>(found - lookup.records.data());
    return lookup;
  }
  // The same shape as cli_error_result builds, with this tool family's code.
  return cli_error_result(kSkillNotFound, "Skill '" + std::string(name) + "' is not installed or enabled.");
}

std::variant<SkillLookup, JsonValue> find_requested_skill(
    const JsonValue& arguments, const fs::path& app_data_dir, const fs::path& resource_dir,
    const std::function<std::optional<JsonValue>()>& check_other_arguments) {
  const auto roots = find_skill_roots(app_data_dir, resource_dir);
  const std::string* name = json_string_member(arguments, "name");
  if (name == nullptr) return cli_error_result(kInvalidToolArguments, "name is required");
  // Comes after the name check: a call that lacks both is refused for its name.
  if (check_other_arguments) {
    if (auto refusal = check_other_arguments()) return std::move(*refusal);
  }
  return look_up_skill(roots, *name);
}

}  // namespace kiv::tools_cli
