#pragma once

// A program folder for a development host whose harness is the shared fake sidecar and whose
// After Effects runtime is a stub script: `<dir>/app` is the folder to pass as
// `--resource-dir`, and the environment points the host at the stub and the folder's bridge.
#include <filesystem>
#include <fstream>

#include "fakes/sidecar/install.hpp"
#include "support/scoped_env.hpp"

namespace kiv::testing {

inline void lay_out_fake_sidecar_program(const std::filesystem::path& dir, ScopedEnv& env) {
  namespace fs = std::filesystem;
  const fs::path resources = dir / "app/resources";
  install_fake_sidecar(resources);
  fs::create_directories(resources / "KivSkills");
  env.set("KIV_AE_BRIDGE_DIR", (dir / "bridge").string());
  fs::create_directories(dir / "runtime/src/runtime");
  std::ofstream(dir / "runtime/src/runtime/main.js") << "// stub runtime\n";
  env.set("KIV_AE_MCP_SERVER_ROOT", (dir / "runtime").string());
  env.unset("KIV_NODE_PATH");
}

}  // namespace kiv::testing
