/*
 * Ties the runtime's life to the application's: the handle is registered, a start-up thread
 * prepares files and starts the supervisor on that handle, and exit shuts it down.
 */
#include "runtime/runtime_startup.hpp"

#include <iostream>

#include "runtime/cep_panel_install.hpp"
#include "runtime/runtime_launcher.hpp"

namespace kiv {

void register_runtime(AppHandle& app) { managed_runtime_sidecar(app); }

void start_runtime_thread(std::stop_token stop, AppHandle app,
                          const std::function<std::expected<void, std::string>()>& prepare_files) {
  if (stop.stop_requested()) return;
  if (auto prepared = prepare_files(); !prepared) {
    std::cerr << "Kiv: storage initialization failed: " << prepared.error() << std::endl;
  }
  if (stop.stop_requested()) return;
  // A false value means nothing was refreshed and passes without a message.
  if (auto refreshed = refresh_installed_cep_panel(app); !refreshed) {
    std::cerr << "Kiv: AE panel refresh before runtime start failed: " << refreshed.error() << std::endl;
  } else if (*refreshed) {
    std::cerr << "Kiv: refreshed the installed AE panel before starting the runtime." << std::endl;
  }
  // Checked once more because a refresh runs to its end once begun; a stop requested meanwhile
  // still keeps this thread from starting the supervisor.
  if (stop.stop_requested()) return;
  ensure_runtime_supervisor(managed_runtime_sidecar(app));
}

void shutdown_runtime(AppHandle& app) {
  if (auto sidecar = app.state<RuntimeSidecar>()) shutdown_runtime_sidecar(*sidecar);
}

}  // namespace kiv
