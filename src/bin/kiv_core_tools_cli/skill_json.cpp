/*
 * Turns a skill record into the JSON object that the skill reading tools return under "skill".
 * Absent optional texts become null rather than missing keys, so the set of keys is the same for
 * every record.
 */
#include "skill_json.hpp"

namespace kiv::tools_cli {

JsonValue optional_text_json(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

JsonValue skill_record_to_json(const SkillRecord& record) {
  JsonValue::Object skill;
  skill["id"] = record.id;
  skill["name"] = record.name;
  skill["displayName"] = record.displayName;
  skill["description"] = record.description;
  skill["summary"] = record.summary;
  skill["category"] = record.category;
  skill["source"] = record.source;
  skill["activationSummary"] = optional_text_json(record.activationSummary);
  // Also given as the type in the nested execution object below, while scripts and runners appear
  // only there.
  skill["executionType"] = optional_text_json(record.executionType);
  skill["version"] = optional_text_json(record.version);
  skill["domains"] = json_string_array(record.domains);
  skill["useWhen"] = json_string_array(record.useWhen);
  skill["toolGroups"] = json_string_array(record.toolGroups);
  JsonValue::Object execution;
  execution["type"] = optional_text_json(record.executionType);
  execution["scripts"] = json_string_array(record.scripts);
  execution["runners"] = json_string_array(record.runners);
  skill["execution"] = std::move(execution);
  return skill;
}

}  // namespace kiv::tools_cli
