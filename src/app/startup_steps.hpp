#pragma once

// The start-up and shut-down steps of the subsystems that own managed state, and the
// shell's deep-link service that the setup hook uses.
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app_handle.hpp"

namespace kiv {

// The start-up and shut-down steps of the subsystems that own managed state. Each slot is
// optional; an empty slot is skipped.
struct StartupSteps {
  // Builds and registers the per-user file state; an error ends start-up.
  std::function<std::expected<void, std::string>(AppHandle&)> init_files_state;
  // Creates and registers the harness state, in its initial state.
  std::function<void(AppHandle&)> register_harness_state;
  // Creates and registers the runtime handle.
  std::function<void(AppHandle&)> register_runtime;
  // Body of the start-up thread: per-user layout, panel refresh, runtime start. Between
  // steps it gives up once the token asks it to stop; the exit waits for it to end.
  std::function<void(std::stop_token, AppHandle)> start_runtime_thread;
  // The exit steps, in this order; each tolerates its state being absent.
  std::function<void(AppHandle&)> shutdown_harness;
  std::function<void(AppHandle&)> shutdown_runtime;
};

// How the shell serves deep links: registering the scheme and the start-up links.
struct DeepLinkService {
  std::function<std::expected<void, std::string>()> register_scheme;
  std::function<std::expected<std::vector<std::string>, std::string>()> startup_links;
};

}  // namespace kiv
