/*
 * Picks values and runs of lines out of a skill's metadata by matching single lines, not by
 * parsing a full grammar. Both front matter readers start from the first line that carries the
 * key; the list reader then takes the bracketed value on that line or turns to the dash lines
 * below. Results made of views stay valid only as long as the given text does, while scalars and
 * list items are returned as their own strings.
 */
#include "skill_text.hpp"

#include <algorithm>

#include "unicode_text.hpp"

namespace kiv::tools_cli {
namespace {

constexpr std::string_view kExecutionMarker = "execution:";

// Indentation is ignored, and the colon must follow the key directly: for "name", the line "
// name: x" fits but "names: x" does not. The size test keeps the index in range.
bool is_key_line(std::string_view line, std::string_view key) {
  const std::string_view rest = trim_white_space_start(line);
  return rest.size() > key.size() && rest.starts_with(key) && rest[key.size()] == ':';
}

// The trimmed text after the first colon of a key line.
std::string_view inline_value(std::string_view key_line) {
  return trim_white_space(key_line.substr(key_line.find(':') + 1));
}

std::optional<std::string_view> first_key_line(std::string_view text, std::string_view key) {
  for (const std::string_view line : split_lines(text)) {
    if (is_key_line(line, key)) return line;
  }
  return std::nullopt;
}

// Blank lines inside the list are passed over, and the first other line without a dash ends it. A
// further line with the same key does not end it, so its items are added as well.
std::vector<std::string> block_list_items(std::string_view text, std::string_view key) {
  std::vector<std::string> items;
  bool in_list = false;
  for (const std::string_view line : split_lines(text)) {
    if (is_key_line(line, key)) {
      in_list = true;
      continue;
    }
    if (!in_list) continue;
    std::string_view item = trim_white_space(line);
    if (item.empty()) continue;
    if (item.front() != '-') break;
    // Without the clamp, an item made only of dashes would give npos here, which is too large for
    // remove_prefix. Such an item is kept as an empty string.
    item.remove_prefix(std::min(item.find_first_not_of('-'), item.size()));
    items.emplace_back(trim_white_space(item));
  }
  return items;
}

}  // namespace

std::vector<std::string_view> collect_execution_block_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  std::size_t first = 0;
  while (first < lines.size() && !trim_white_space_start(lines[first]).starts_with(kExecutionMarker)) ++first;
  // Without a marker line `first` equals the line count, so everything is erased.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  return lines;
}

std::vector<std::string_view> collect_indented_block_lines(std::string_view text, std::size_t skip) {
  std::vector<std::string_view> taken;
  const std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t i = skip; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // A blank line does not end the run even when it has no indentation.
    if (!line.starts_with("  ") && !trim_white_space(line).empty()) break;
    taken.push_back(line);
  }
  return taken;
}

std::vector<std::string> collect_inline_list_items(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    std::string_view piece =
        trim_white_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    const std::size_t first = piece.find_first_not_of('"');
    // A piece of nothing but quotes becomes empty and is dropped below: "a", "", b gives a and b.
    piece = first == std::string_view::npos ? std::string_view() : piece.substr(first, piece.find_last_not_of('"') - first + 1);
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

std::optional<std::string> cli_front_matter_scalar(std::string_view text, std::string_view key) {
  const auto line = first_key_line(text, key);
  if (!line) return std::nullopt;
  const std::string_view value = inline_value(*line);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> cli_front_matter_list(std::string_view text, std::string_view key) {
  if (const auto line = first_key_line(text, key)) {
    std::string_view value = inline_value(*line);
    if (!value.empty() && value.front() == '[') {
      const std::size_t first = value.find_first_not_of("[]");
      value = first == std::string_view::npos ? std::string_view()
                                              : value.substr(first, value.find_last_not_of("[]") - first + 1);
      // "[a, b]" arrives here as "a, b". For "[]" the value is empty and so is the list; the block
      // form is not tried.
      return collect_inline_list_items(value);
    }
  }
  return block_list_items(text, key);
}

}  // namespace kiv::tools_cli
