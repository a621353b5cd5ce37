#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "file_system.hpp"
#include "json_value.hpp"
#include "skill_record.hpp"

namespace kiv::tools_cli {

// The first record whose name, id or display name equals the requested name
// once both are lower-cased; nothing when none does.
const SkillRecord* find_cli_skill_by_name(const std::vector<SkillRecord>& records, std::string_view name);

// The records under the roots and the one that the name picks, or the
// SKILL_NOT_FOUND result.
struct SkillLookup {
  std::vector<SkillRecord> records;
  std::size_t found_index = 0;

  const SkillRecord& found() const { return records[found_index]; }
};
std::variant<SkillLookup, JsonValue> look_up_skill(const std::vector<fs::path>& roots, std::string_view name);

// How every skill tool begins: the skill roots, then the "name" argument,
// then the tool's other argument checks (a refusal or nothing), then the
// lookup. Gives the lookup or the result that ends the tool.
std::variant<SkillLookup, JsonValue> find_requested_skill(
    const JsonValue& arguments, const fs::path& app_data_dir, const fs::path& resource_dir,
    const std::function<std::optional<JsonValue>()>& check_other_arguments = {});

}  // namespace kiv::tools_cli
