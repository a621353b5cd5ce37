#pragma once

// The runtime's start-up and shut-down steps.
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "app/app_handle.hpp"

namespace kiv {

// Creates and registers the runtime handle.
void register_runtime(AppHandle& app);

// Body of the start-up thread: prepares the per-user files, repairs an installed After
// Effects panel that differs from the shipped one (failures of both are only reported),
// then starts the supervisor; it stops between steps when the exit asks it to.
void start_runtime_thread(std::stop_token stop, AppHandle app,
                          const std::function<std::expected<void, std::string>()>& prepare_files);

// At exit: stops the runtime process and its supervisor; nothing when no handle exists.
void shutdown_runtime(AppHandle& app);

}  // namespace kiv
