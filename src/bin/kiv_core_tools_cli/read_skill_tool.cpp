/*
 * Returns a skill's SKILL.md text with its record, its way of execution and an inventory of its
 * folder. The record comes from the shared lookup, whose refusal is returned unchanged. The tool
 * to call next is named only for a script skill that lists a script.
 */
#include "error_result.hpp"
#include "sha256_hex.hpp"
#include "skill_folder_inventory.hpp"
#include "skill_json.hpp"
#include "skill_lookup.hpp"
#include "tools.hpp"
#include "unicode_text.hpp"

namespace kiv::tools_cli {
namespace {

constexpr std::uint64_t kMarkdownCharLimit = 16000;
constexpr std::string_view kScriptExecutionType = "script";
constexpr std::string_view kScriptRunnerTool = "kiv_run_skill";

}  // namespace

JsonValue read_skill_tool(const JsonValue& arguments, const fs::path& app_data_dir, const fs::path& resource_dir) {
  auto lookup = find_requested_skill(arguments, app_data_dir, resource_dir);
  if (auto* refusal = std::get_if<JsonValue>(&lookup)) return std::move(*refusal);
  const SkillRecord& record = std::get<SkillLookup>(lookup).found();

  const std::optional<std::string> primary_script =
      record.scripts.empty() ? std::nullopt : std::optional<std::string>(record.scripts.front());
  // Type "script" with scripts a.py and b.py makes a.py primary and names the runner; with no
  // scripts the runner stays null.
  const bool script_skill = record.executionType == kScriptExecutionType && primary_script.has_value();
  const JsonValue runner = script_skill ? JsonValue(kScriptRunnerTool) : JsonValue(nullptr);

  JsonValue skill = skill_record_to_json(record);
  // Hashes the full text, not the shortened markdown below; std::get would throw if the record
  // were not a JSON object.
  std::get<JsonValue::Object>(skill.data)["contentHash"] = sha256_hex(record.markdown);

  JsonValue::Object execution;
  execution["type"] = optional_text_json(record.executionType);
  execution["scripts"] = json_string_array(record.scripts);
  execution["runners"] = json_string_array(record.runners);
  execution["primaryScript"] = optional_text_json(primary_script);
  execution["preferredRunner"] = runner;

  JsonValue::Object result;
  result["ok"] = true;
  result["skill"] = std::move(skill);
  result["execution"] = std::move(execution);
  result["isTaskCompletion"] = false;
  result["nextRequiredTool"] = runner;
  result["markdown"] = truncate_chars(record.markdown, kMarkdownCharLimit);
  add_skill_folder_inventory(record.skillDir, result);
  return result;
}

}  // namespace kiv::tools_cli
