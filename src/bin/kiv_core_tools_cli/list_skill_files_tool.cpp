/*
 * Answers a request for the files of one skill. It resolves the skill from the arguments, picks
 * the kind folders to search, lets list_skill_files add entries from each to one shared array, and
 * returns that array with the skill's details.
 */
#include <array>

#include "error_result.hpp"
#include "skill_json.hpp"
#include "skill_lookup.hpp"
#include "skill_walks.hpp"
#include "tools.hpp"

namespace kiv::tools_cli {
namespace {

constexpr std::array<std::string_view, 3> kKindFolders = {"scripts", "references", "assets"};
constexpr std::string_view kAllKinds = "all";

// One kind folder when the kind names it exactly, else all three.
std::vector<std::string_view> kind_folders(std::string_view kind) {
  // An unknown kind is not an error: it selects the same folders as "all".
  for (const std::string_view folder : kKindFolders) {
    if (folder == kind) return {folder};
  }
  return {kKindFolders.begin(), kKindFolders.end()};
}

}  // namespace

JsonValue list_skill_files_tool(const JsonValue& arguments, const fs::path& app_data_dir,
                                const fs::path& resource_dir) {
  auto lookup = find_requested_skill(arguments, app_data_dir, resource_dir);
  // The lookup yields either a skill or a finished reply, which is returned as it is.
  if (auto* refusal = std::get_if<JsonValue>(&lookup)) return std::move(*refusal);
  const SkillRecord& record = std::get<SkillLookup>(lookup).found();
  const std::string* kind_argument = json_string_member(arguments, "kind");
  const std::string kind = kind_argument != nullptr ? *kind_argument : std::string(kAllKinds);

  JsonValue::Array files;
  for (const std::string_view folder_name : kind_folders(kind)) {
    const fs::path folder = record.skillDir / folder_name;
    // A skill need not have all three folders; an absent one adds nothing.
    if (path_exists(folder)) list_skill_files(folder, folder, folder_name, files);
  }

  JsonValue::Object result;
  result["ok"] = true;
  result["skill"] = skill_record_to_json(record);
  result["skillDir"] = path_text(record.skillDir);
  // Repeats the kind as requested, even when it matched no folder.
  result["kind"] = kind;
  result["files"] = std::move(files);
  return result;
}

}  // namespace kiv::tools_cli
