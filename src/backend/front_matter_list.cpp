/*
 * Reads the list under one key of a front matter by scanning lines, without a YAML parser. The
 * inline form is tried first on the first line that begins with the key; when that line holds no
 * bracketed list, the text is scanned again for the block form. Both forms trim their items, strip
 * double quotes and drop what is then empty.
 */
#include "backend/front_matter_list.hpp"

#include "base/unicode.hpp"

namespace kiv {

std::vector<std::string_view> split_block_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The loop goes one step past the last byte to cut the last line too: "a\nb" gives "a" and
    // "b", while "a\n" stops here after "a".
    if (i == text.size() && start == text.size()) break;
    if (i == text.size() || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

std::string_view strip_double_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

std::size_t line_indentation(std::string_view line) {
  const auto trimmed = trim_white_space(line);
  // The trimmed view points into the line, so the distance between their starts is the
  // indentation.
  return trimmed.empty() ? line.size() : static_cast<std::size_t>(trimmed.data() - line.data());
}

std::vector<std::string> front_matter_line_value(std::string_view front_matter, std::string_view key) {
  const std::string key_line = std::string(key) + ":";
  const auto lines = split_block_lines(front_matter);
  std::vector<std::string> items;
  std::size_t index = 0;
  while (index < lines.size() && trim_white_space(lines[index]) != key_line) ++index;
  if (index == lines.size()) return items;
  auto key_indent = line_indentation(lines[index]);
  for (++index; index < lines.size(); ++index) {
    const auto trimmed = trim_white_space(lines[index]);
    // A repeated key line continues the same list at its own indentation.
    if (trimmed == key_line) {
      key_indent = line_indentation(lines[index]);
      continue;
    }
    // Blank lines do not end the list, but a "- item" no deeper than its key does.
    if (!trimmed.empty() && line_indentation(lines[index]) <= key_indent) break;
    if (!trimmed.starts_with("- ")) continue;
    const auto item = strip_double_quotes(trim_white_space(trimmed.substr(2)));
    if (!item.empty()) items.emplace_back(item);
  }
  return items;
}

std::vector<std::string> front_matter_list_values(std::string_view front_matter, std::string_view key) {
  const std::string prefix = std::string(key) + ":";
  for (const auto line : split_block_lines(front_matter)) {
    const auto trimmed = trim_white_space(line);
    if (!trimmed.starts_with(prefix)) continue;
    const auto rest = trim_white_space(trimmed.substr(prefix.size()));
    // Only the first line with the prefix is tried; a bare "key:" also leaves here for the block
    // form.
    if (rest.size() < 2 || !rest.starts_with('[') || !rest.ends_with(']')) break;
    std::vector<std::string> items;
    const auto inside = rest.substr(1, rest.size() - 2);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= inside.size(); ++i) {
      if (i != inside.size() && inside[i] != ',') continue;
      const auto item = strip_double_quotes(trim_white_space(inside.substr(start, i - start)));
      if (!item.empty()) items.emplace_back(item);
      start = i + 1;
    }
    return items;
  }
  return front_matter_line_value(front_matter, key);
}

}  // namespace kiv
