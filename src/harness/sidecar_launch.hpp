#pragma once

// Where the harness sidecar's Node.js and script are, and how the child is started.
#include <expected>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "harness/sidecar_supervisor.hpp"

namespace kiv {

inline constexpr std::string_view kSidecarScript = "resources/KivSidecar/dist/main.js";
inline constexpr std::string_view kNodeNotAbsolute = "Bundled Node must be an absolute existing path";
inline constexpr std::string_view kSidecarScriptMissing =
    "Missing KivSidecar/dist/main.js; run prepare:sidecar-resources before building Kiv";

// Node (canonical) running the sidecar script, in the folder two levels above the script,
// with KIV_HARNESS_MANAGED, KIV_HARNESS_NODE and KIV_HARNESS_RUNTIME added to the variables
// it inherits (kiv_child_inherited_variables, nothing else). Fails with the
// runtime location's text or one of the two texts above.
std::expected<HarnessLaunchSpec, std::string> resolve_sidecar_launch(const AppHandle& app);

}  // namespace kiv
