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

// Body of the start-up thread: prepares the per-user files (a failure is only reported),
// then starts the supervisor unless the exit has asked the thread to stop. The installed
// panel is not refreshed yet.
void start_runtime_thread(std::stop_token stop, AppHandle app,
                          const std::function<std::expected<void, std::string>()>& prepare_files);

// At exit: stops the runtime process and its supervisor; nothing when no handle exists.
void shutdown_runtime(AppHandle& app);

}  // namespace kiv
