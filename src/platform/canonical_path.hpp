#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kiv {

// Resolves root and path (both must exist, links followed) and accepts only a path
// strictly below the root; gives the path's canonical form or the failure text.
std::expected<std::filesystem::path, std::string> canonicalize_within_root(const std::filesystem::path& root,
                                                                           const std::filesystem::path& path,
                                                                           std::string_view label);

}  // namespace kiv
