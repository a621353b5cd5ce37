#include "runtime/runtime_startup.hpp"

#include <iostream>

#include "runtime/runtime_launcher.hpp"

namespace kiv {

void register_runtime(AppHandle& app) { managed_runtime_sidecar(app); }

void start_runtime_thread(AppHandle app, const std::function<std::expected<void, std::string>()>& prepare_files) {
  if (auto prepared = prepare_files(); !prepared) {
    std::cerr << "Kiv: storage initialization failed: " << prepared.error() << std::endl;
  }
  ensure_runtime_supervisor(managed_runtime_sidecar(app));
}

void shutdown_runtime(AppHandle& app) {
  if (auto sidecar = app.state<RuntimeSidecar>()) shutdown_runtime_sidecar(*sidecar);
}

}  // namespace kiv
