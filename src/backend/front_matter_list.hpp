#pragma once

// List values of a SKILL.md front matter, in the inline form (key: [a, "b"]) or the
// block form (key: followed by "- item" lines).
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

std::vector<std::string> front_matter_list_values(std::string_view front_matter, std::string_view key);

// The block form alone: the items under the first line that is exactly "key:", up to the
// next non-blank line indented no deeper than it.
std::vector<std::string> front_matter_line_value(std::string_view front_matter, std::string_view key);

}  // namespace kiv
