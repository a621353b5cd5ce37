#pragma once

#include "file_system.hpp"
#include "json_value.hpp"

namespace kiv::tools_cli {

// Sets "skillDir", "referencesAvailable", "referenceFiles" (at most 50, in
// byte order), "scriptsAvailable" and "assetsAvailable" for a skill folder.
void add_skill_folder_inventory(const fs::path& skill_dir, JsonValue::Object& result);

}  // namespace kiv::tools_cli
