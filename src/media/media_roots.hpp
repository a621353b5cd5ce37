#pragma once

// The folders that hold the program's own media, in the order paths are matched against
// them: attachments, generated, the temporary snapshots folder, then the project's
// snapshots folder and the project folder when one is given.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

// Rebuilt on every call; never fails (a missing application data folder drops its two).
std::vector<std::filesystem::path> media_roots(const std::optional<std::string>& project_directory);

}  // namespace kiv
