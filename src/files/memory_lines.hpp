#pragma once

// The line format shared by account memory files and a project's KIV.md: every
// non-blank line is one entry; "- " bullets are not part of the entry's text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The content cut after every "\n"; the last piece has no "\n" and is never empty.
std::vector<std::string_view> memory_pieces(std::string_view content);

// A line's entry text: trimmed, one leading "- " removed, trimmed again.
std::string_view memory_entry_text(std::string_view line);

// Appends text and "\n", first adding "\n" when the content does not end in one.
std::string append_memory_line(std::string_view content, std::string_view text);

}  // namespace kiv
