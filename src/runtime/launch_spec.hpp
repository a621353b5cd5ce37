#pragma once

// One child process to start: the Kiv Runtime, and the harness sidecar built from it.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

struct RuntimeLaunchSpec {
  // An absolute path, or a bare command name searched on the PATH.
  std::string program;
  std::vector<std::string> args;
  // Added to the inherited environment, in order.
  std::vector<std::pair<std::string, std::string>> env;
  // Names the process in messages about it.
  std::string label;
  std::optional<std::filesystem::path> working_dir;
};

}  // namespace kiv
