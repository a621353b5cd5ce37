/*
 * Checks that an existing path lies inside an allowed folder by resolving both through the
 * filesystem and comparing them component by component. Links and .. are gone before the
 * comparison, so a link inside the root that leads elsewhere is refused.
 */
#include "platform/canonical_path.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

// The real path (every link resolved), or the errno value of the failure.
std::expected<std::filesystem::path, int> real_path(const std::filesystem::path& path) {
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(errno);
  return std::filesystem::path(resolved.get());
}

// True when `path` has every component of `root` and at least one more.
bool strictly_below(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto path_it = path.begin();
  for (const auto& component : root) {
    // Whole components are compared, so /a/bc is not below /a/b, although its text starts the same
    // way.
    if (path_it == path.end() || *path_it != component) return false;
    ++path_it;
  }
  // For equal paths both run out together, so the root itself is refused.
  return path_it != path.end();
}

}  // namespace

std::expected<std::filesystem::path, std::string> canonicalize_within_root(const std::filesystem::path& root,
                                                                           const std::filesystem::path& path,
                                                                           std::string_view label) {
  const std::string failure = "failed to resolve " + std::string(label);
  const auto canonical_root = real_path(root);
  if (!canonical_root) {
    return std::unexpected(failure + " root " + display_path(root) + ": " + os_error_text(canonical_root.error()));
  }
  auto canonical_path = real_path(path);
  if (!canonical_path) {
    return std::unexpected(failure + " path " + display_path(path) + ": " + os_error_text(canonical_path.error()));
  }
  if (!strictly_below(*canonical_root, *canonical_path)) {
    return std::unexpected("refusing " + std::string(label) + " outside the allowed root.");
  }
  return std::move(*canonical_path);
}

}  // namespace kiv
