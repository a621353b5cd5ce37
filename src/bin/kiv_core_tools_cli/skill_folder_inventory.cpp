/*
 * Adds to a tool result what a skill's folder offers: which of its known subfolders exist, and the
 * files found under references and assets in one list.
 */
#include "skill_folder_inventory.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "skill_walks.hpp"

namespace kiv::tools_cli {
namespace {

constexpr std::size_t kReferenceFileLimit = 50;

}  // namespace

void add_skill_folder_inventory(const fs::path& skill_dir, JsonValue::Object& result) {
  result["skillDir"] = path_text(skill_dir);
  result["referencesAvailable"] = path_exists(skill_dir / "references");
  std::vector<std::string> reference_files;
  collect_skill_file_paths(skill_dir, skill_dir / "references", false, reference_files);
  collect_skill_file_paths(skill_dir, skill_dir / "assets", true, reference_files);
  std::sort(reference_files.begin(), reference_files.end());
  // Sorting comes first, so the cut does not depend on the order of the walks; of 60 names the
  // last 10 go.
  if (reference_files.size() > kReferenceFileLimit) reference_files.resize(kReferenceFileLimit);
  result["referenceFiles"] = json_string_array(reference_files);
  result["scriptsAvailable"] = path_exists(skill_dir / "scripts");
  result["assetsAvailable"] = path_exists(skill_dir / "assets");
}

}  // namespace kiv::tools_cli
