#pragma once

#include "file_system.hpp"

namespace kiv::tools_cli {

// Names a development folder whose "resources" serves when no resource folder
// is given and none lies beside the installed program.
inline constexpr const char* kManifestFolderVariable = "KIV_TOOLS_CLI_MANIFEST_DIR";

// The resource folder when the request names none: "Resources/resources" two
// levels above the executable, else "resources" in the manifest folder, else ".".
fs::path fallback_resource_dir();

}  // namespace kiv::tools_cli
