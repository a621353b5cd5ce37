/*
 * Builds the list of media folders from the application data folder, the temporary folder and the
 * project folder, without testing that they exist.
 */
#include "media/media_roots.hpp"

#include "base/unicode.hpp"
#include "platform/known_folders.hpp"

namespace kiv {

std::vector<std::filesystem::path> media_roots(const std::optional<std::string>& project_directory) {
  constexpr const char* kSnapshots = "kiv-snapshots";
  std::vector<std::filesystem::path> roots;
  if (const auto data = app_data_dir()) {
    roots.push_back(*data / "attachments");
    roots.push_back(*data / "generated");
  }
  std::error_code error;
  const auto temp = std::filesystem::temp_directory_path(error);
  roots.push_back((error ? std::filesystem::path("/tmp") : temp) / kSnapshots);
  // Text that is not UTF-8 or holds only white space adds nothing, as if no project were given. "
  // /work/a " adds /work/a/kiv-snapshots, then /work/a.
  if (project_directory && is_valid_utf8(*project_directory)) {
    const std::string_view trimmed = trim_white_space(*project_directory);
    if (!trimmed.empty()) {
      roots.push_back(std::filesystem::path(trimmed) / kSnapshots);
      roots.emplace_back(trimmed);
    }
  }
  return roots;
}

}  // namespace kiv
