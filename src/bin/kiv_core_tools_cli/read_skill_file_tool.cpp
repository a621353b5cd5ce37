/*
 * Returns the text of one file in a skill's folder as a JSON result. The skill is looked up first,
 * then the requested path is resolved against its folder, and the file is read only after that
 * check succeeds. A failure on the way returns an error result at once.
 */
#include "error_result.hpp"
#include "io_error_text.hpp"
#include "skill_file_path.hpp"
#include "skill_json.hpp"
#include "skill_lookup.hpp"
#include "tools.hpp"
#include "unicode_text.hpp"

namespace kiv::tools_cli {
namespace {

constexpr std::uint64_t kContentCharLimit = 12000;
constexpr std::string_view kEscapedMessage = "Skill file path escaped the Skill package";

JsonValue read_failure(const std::string& requested, const std::string& error_text) {
  return cli_error_result(kFileNotFound, "Could not read skill file '" + requested + "': " + error_text);
}

}  // namespace

JsonValue read_skill_file_tool(const JsonValue& arguments, const fs::path& app_data_dir,
                               const fs::path& resource_dir) {
  const std::string* requested = json_string_member(arguments, "path");
  // The check runs inside the lookup, after the name check, so a null requested never reaches the
  // dereferences below.
  auto lookup = find_requested_skill(arguments, app_data_dir, resource_dir, [requested]() -> std::optional<JsonValue> {
    if (requested == nullptr) return cli_error_result(kInvalidToolArguments, "path is required");
    return std::nullopt;
  });
  if (auto* refusal = std::get_if<JsonValue>(&lookup)) return std::move(*refusal);
  const SkillRecord& record = std::get<SkillLookup>(lookup).found();

  const auto file = resolve_skill_file_path(record.skillDir, *requested);
  if (!file) {
    // A text means that resolving failed; the other alternative is a path outside the folder.
    if (const auto* error_text = std::get_if<std::string>(&file.error())) return read_failure(*requested, *error_text);
    return cli_error_result(kInvalidToolArguments, kEscapedMessage);
  }
  const auto bytes = read_file_bytes(*file, kMaxSkillFileBytes);
  if (!bytes) return read_failure(*requested, bytes.error());
  if (!is_valid_utf8(*bytes)) return read_failure(*requested, kInvalidUtf8Text);

  JsonValue::Object result;
  result["ok"] = true;
  result["skill"] = skill_record_to_json(record);
  result["path"] = *requested;
  result["content"] = truncate_chars(*bytes, kContentCharLimit);
  // Counted on the whole text: 12000 characters give false, 12001 give true.
  result["truncated"] = count_chars(*bytes) > kContentCharLimit;
  return result;
}

}  // namespace kiv::tools_cli
