#pragma once

// One child process to start: the Kiv Runtime, and the harness sidecar built from it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"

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

// The Kiv Runtime's launch, built afresh on every call: Node with the entry script of the
// chosen root, run in that root, with the UI locale (when stored), KIV_FFMPEG_PATH and
// KIV_FFPROBE_PATH added to the environment. Fails with the text of runtime_server_roots
// or of the media tool path.
std::expected<RuntimeLaunchSpec, std::string> runtime_launch_spec(const AppHandle& app);

}  // namespace kiv
