#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::tools_cli {

// Line selectors over a skill's metadata block. Lines follow split_lines();
// the views point into the given text.

// The lines from the first one that, past its leading white space, begins
// with "execution:" through the end of the text; empty without such a line.
std::vector<std::string_view> collect_execution_block_lines(std::string_view text);

// After passing over `skip` lines, the run of lines that begin with two
// blanks or hold only white space.
std::vector<std::string_view> collect_indented_block_lines(std::string_view text, std::size_t skip);

// The items of an inline list whose brackets are already removed: cut at
// commas, trimmed, outer double quotes removed, empty pieces dropped.
std::vector<std::string> collect_inline_list_items(std::string_view text);

// The trimmed value after the first key line "key:" of the text; absent when
// there is none or its value is empty.
std::optional<std::string> cli_front_matter_scalar(std::string_view text, std::string_view key);

// An inline "[a, b]" value of the first key line, else the dash lines below
// key lines.
std::vector<std::string> cli_front_matter_list(std::string_view text, std::string_view key);

}  // namespace kiv::tools_cli
