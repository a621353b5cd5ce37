#pragma once

// Lays the shared fake sidecar out in a program's resource folder: the sidecar script the
// harness starts and the Node it starts it with.
#include <filesystem>

namespace kiv::testing {

inline void install_fake_sidecar(const std::filesystem::path& resources) {
  namespace fs = std::filesystem;
  fs::create_directories(resources / "KivSidecar/dist");
  fs::create_directories(resources / "KivTools/node");
  fs::create_symlink(fs::path(KIV_FAKES_DIR) / "sidecar/main.js", resources / "KivSidecar/dist/main.js");
  fs::create_symlink("/usr/bin/node", resources / "KivTools/node/node");
}

}  // namespace kiv::testing
