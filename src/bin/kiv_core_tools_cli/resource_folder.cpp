/*
 * Finds the resource folder by trying the executable's surroundings, then an environment variable,
 * and settling for the current folder.
 */
#include "resource_folder.hpp"

#include <cstdlib>
#include <system_error>

#include "unicode_text.hpp"

namespace kiv::tools_cli {
namespace {

std::optional<fs::path> executable_path() {
  std::error_code error;
  // On Linux this link names the running program's file.
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace

fs::path fallback_resource_dir() {
  if (const auto executable = executable_path()) {
    const auto holder = parent_of(*executable);
    const auto above = holder ? parent_of(*holder) : std::nullopt;
    // A program lying in a root of the file system has no folder above it.
    if (!above) return ".";
    // For /opt/app/bin/tool this is /opt/app/Resources/resources.
    fs::path candidate = *above / "Resources" / "resources";
    if (path_exists(candidate)) return candidate;
  }
  const char* manifest = std::getenv(kManifestFolderVariable);
  // A value that is not valid UTF-8 counts as unset.
  if (manifest != nullptr && is_valid_utf8(manifest)) {
    fs::path candidate = fs::path(manifest) / "resources";
    if (path_exists(candidate)) return candidate;
  }
  return ".";
}

}  // namespace kiv::tools_cli
