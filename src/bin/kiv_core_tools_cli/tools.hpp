#pragma once

#include "file_system.hpp"
#include "json_value.hpp"

namespace kiv::tools_cli {

// Each tool turns its arguments into one result value, success or error; none
// prints anything.
JsonValue view_image_tool(const JsonValue& arguments);
JsonValue read_skill_tool(const JsonValue& arguments, const fs::path& app_data_dir,
                          const fs::path& resource_dir);
JsonValue read_skill_file_tool(const JsonValue& arguments, const fs::path& app_data_dir,
                               const fs::path& resource_dir);
JsonValue list_skill_files_tool(const JsonValue& arguments, const fs::path& app_data_dir,
                                const fs::path& resource_dir);

}  // namespace kiv::tools_cli
