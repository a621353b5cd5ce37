#pragma once

// Component-wise path comparisons without touching the disk.
#include <filesystem>
#include <string>
#include <vector>

namespace kiv {

// The root and name components of a path; repeated separators, a trailing separator and
// "." components drop out, so "/a//b/./" gives {"/", "a", "b"}.
std::vector<std::string> path_components(const std::filesystem::path& path);

// Whether `path` equals `prefix` or lies below it, compared component by component.
bool path_has_prefix(const std::filesystem::path& path, const std::filesystem::path& prefix);

// Whether some component is "..".
bool has_parent_component(const std::filesystem::path& path);

// The text after the last "." of the last component, lower-cased in ASCII; empty when
// there is none or the name's only "." is its first character.
std::string lower_extension(const std::filesystem::path& path);

}  // namespace kiv
