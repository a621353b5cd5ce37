#pragma once

// Component-wise path comparisons without touching the disk.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

// The root and name components of a path; repeated separators, a trailing separator and
// "." components drop out, so "/a//b/./" gives {"/", "a", "b"}.
std::vector<std::string> path_components(const std::filesystem::path& path);

// Whether `path` equals `prefix` or lies below it, compared component by component.
bool path_has_prefix(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The folder that holds the last component, as text (bytes that are not UTF-8 replaced):
// "/p/a.aep" gives "/p", a bare name gives "", a root alone or an empty text none.
std::optional<std::string> parent_folder_text(const std::filesystem::path& path);

// Whether some component is "..".
bool has_parent_component(const std::filesystem::path& path);

// The text after the last "." of the last component, lower-cased in ASCII; empty when
// there is none or the name's only "." is its first character.
std::string lower_extension(const std::filesystem::path& path);

}  // namespace kiv
