#pragma once

// The one runtime handle of the program: its fixed settings, its launcher and its place
// in the managed state.
#include <expected>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "runtime/runtime_sidecar.hpp"

namespace kiv {

// Builds the launch record afresh and starts the process: a connected client or the text.
std::expected<std::shared_ptr<McpClient>, std::string> start_runtime_process(const AppHandle& app);
// A new handle with the program's settings; nothing starts yet.
std::shared_ptr<RuntimeSidecar> create_runtime_sidecar(const AppHandle& app);
// The registered handle, created and registered on first use; racing callers get one.
std::shared_ptr<RuntimeSidecar> managed_runtime_sidecar(AppHandle& app);

}  // namespace kiv
