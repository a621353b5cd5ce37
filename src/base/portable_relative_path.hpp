#pragma once

// Relative paths written on either system, as Skill packages carry them: "/" and "\"
// both separate components.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The name components of a relative path; empty and "." components drop out. None when
// the path begins with a separator (a root or a network share), begins with a drive
// prefix ("C:"), or has a ".." component anywhere.
std::optional<std::vector<std::string>> portable_relative_components(std::string_view text);

}  // namespace kiv
