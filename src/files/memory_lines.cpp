/*
 * Cuts text into lines and joins new ones on; the cutting functions return views into the caller's
 * text, which must outlive them.
 */
#include "files/memory_lines.hpp"

#include "base/unicode.hpp"

namespace kiv {

std::vector<std::string_view> memory_pieces(std::string_view content) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    // Includes the line break, so the pieces joined give the content back: "a\nb" becomes "a\n"
    // and "b".
    const std::size_t stop = end == std::string_view::npos ? content.size() : end + 1;
    pieces.push_back(content.substr(start, stop - start));
    start = stop;
  }
  return pieces;
}

std::string_view memory_entry_text(std::string_view line) {
  std::string_view text = trim_white_space(line);
  // Only one bullet goes: "- - x" gives "- x".
  if (text.starts_with("- ")) text = trim_white_space(text.substr(2));
  return text;
}

std::string append_memory_line(std::string_view content, std::string_view text) {
  std::string appended(content);
  if (!appended.empty() && appended.back() != '\n') appended += '\n';
  appended += text;
  appended += '\n';
  return appended;
}

}  // namespace kiv
