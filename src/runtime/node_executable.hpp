#pragma once

// Where the Node.js executable that runs the Kiv Runtime and the harness sidecar is.
#include <string>

#include "app/app_handle.hpp"

namespace kiv {

inline constexpr const char* kNodePathVariable = "KIV_NODE_PATH";
inline constexpr const char* kShippedNodePath = "resources/KivTools/node/node";
inline constexpr const char* kNodeOnPath = "node";

// KIV_NODE_PATH (trimmed, not tested for existence) when usable; else the Node shipped in
// the resources when something is there; else "node", searched on the PATH. Never fails.
std::string resolve_node_executable(const AppHandle& app);

}  // namespace kiv
