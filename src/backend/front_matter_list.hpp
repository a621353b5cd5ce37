#pragma once

// List values of a SKILL.md front matter, in the inline form (key: [a, "b"]) or the
// block form (key: followed by "- item" lines).
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The block's lines, split at line feeds (a final line feed adds no empty line).
std::vector<std::string_view> split_block_lines(std::string_view text);

// The bytes of Unicode white space a line begins with.
std::size_t line_indentation(std::string_view line);

// Every double quote removed from both ends.
std::string_view strip_double_quotes(std::string_view text);

std::vector<std::string> front_matter_list_values(std::string_view front_matter, std::string_view key);

// The block form alone: the items under the first line that is exactly "key:", up to the
// next non-blank line indented no deeper than it; a repeated "key:" line keeps the items
// and takes its own indentation as the key's.
std::vector<std::string> front_matter_line_value(std::string_view front_matter, std::string_view key);

}  // namespace kiv
