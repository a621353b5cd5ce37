/*
 * Turns relative component paths into paths under a plugin root and reads JSON files. A path
 * passes a purely textual test first, then the link test on the joined path, then an existence
 * test, and the first failure is returned as text. parse_component_paths applies this to one
 * string or to the strings of a list, giving up at the first bad one.
 */
#include "plugins/plugin_files.hpp"

#include <sys/stat.h>

#include "base/bounded_json.hpp"
#include "files/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

// Only whole segments are compared with "..": "./a/../b" escapes, while "./a..b" does not. A bare
// "skills" is refused too, for lack of the leading "./".
bool escapes_root(std::string_view relative) {
  if (relative != "." && !relative.starts_with("./")) return true;
  // The explicit length 3 keeps the NUL in the searched set; without it the literal would end
  // after the colon.
  if (relative.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return true;
  for (std::size_t start = 0;;) {
    const auto slash = relative.find('/', start);
    if (relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..") {
      return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

bool plugin_path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::expected<std::filesystem::path, std::string> resolve_plugin_component_path(const std::filesystem::path& root,
                                                                                std::string_view relative) {
  if (escapes_root(relative)) return std::unexpected(std::string(kComponentEscapesRoot));
  auto path = root / std::filesystem::path(std::string(relative));
  if (auto refused = refuse_linked_path(path); !refused) return std::unexpected(refused.error());
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(std::string(kMissingComponent) + std::string(relative));
  return path;
}

std::expected<std::vector<std::filesystem::path>, std::string> parse_component_paths(const std::filesystem::path& root,
                                                                                     const Json& value) {
  std::vector<std::filesystem::path> paths;
  if (value.is_string()) {
    auto path = resolve_plugin_component_path(root, value.get_ref<const std::string&>());
    if (!path) return std::unexpected(std::move(path.error()));
    paths.push_back(std::move(*path));
    return paths;
  }
  // An empty list passes and gives no paths, which is not an error.
  if (!value.is_array()) return std::unexpected(std::string(kExpectedComponentPaths));
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(std::string(kExpectedComponentPath));
    auto path = resolve_plugin_component_path(root, item.get_ref<const std::string&>());
    if (!path) return std::unexpected(std::move(path.error()));
    paths.push_back(std::move(*path));
  }
  return paths;
}

std::expected<Json, std::string> read_plugin_json_file(const std::filesystem::path& path) {
  if (auto refused = refuse_linked_path(path); !refused) return std::unexpected(refused.error());
  auto text = read_file_if_exists(path);
  if (!text) return std::unexpected(std::move(text.error()));
  // A missing file arrives as an empty optional, not as an error, so it is turned into the ENOENT
  // text here.
  if (!*text) return std::unexpected(os_error_text(ENOENT));
  return parse_bounded_json(**text);
}

}  // namespace kiv
