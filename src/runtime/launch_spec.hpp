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
  // The only variables of ours the child inherits (see kiv_child_inherited_variables);
  // unset, it inherits all of them.
  std::optional<std::vector<std::string>> inherit_only;
  // Names the process in messages about it.
  std::string label;
  std::optional<std::filesystem::path> working_dir;
};

// The variables of ours that the runtime and the harness script inherit, and nothing else:
// the user's folders, locale and temporary folder, the Windows names Node needs to find
// them, the certificate authorities the machine adds for TLS, and Kiv's own settings
// (every name that starts with KIV_, such as the bridge folder and the media tool paths).
// A token or key the user exported for other programs never reaches a child that runs
// model-chosen commands.
const std::vector<std::string>& kiv_child_inherited_variables();

// The Kiv Runtime's launch, built afresh on every call: Node with the entry script of the
// chosen root, run in that root, with the UI locale (when stored), KIV_FFMPEG_PATH and
// KIV_FFPROBE_PATH added to the environment, which otherwise holds only the inherited
// variables above. Fails with the text of runtime_server_roots
// or of the media tool path.
std::expected<RuntimeLaunchSpec, std::string> runtime_launch_spec(const AppHandle& app);

}  // namespace kiv
