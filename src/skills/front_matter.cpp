/*
 * Reads single values and lists out of a SKILL.md by scanning lines, without building a document
 * tree. Two functions cut a metadata block out of the text, and the others search such a block for
 * keys. Nesting is judged by indentation alone: the first non-blank line no deeper than a key ends
 * what belongs to that key. The block functions return views into the caller's text, which must
 * outlive them, while the value readers return strings of their own.
 */
#include "skills/front_matter.hpp"

#include "backend/front_matter_list.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::string_view kFrontMatterMarker = "---";
constexpr std::string_view kKivFence = "```kiv";
constexpr std::string_view kFence = "```";
constexpr std::size_t kActivationSummaryChars = 3000;

std::string_view between_markers(std::string_view text, std::string_view opening, std::string_view closing) {
  const auto open = text.find(opening);
  if (open == std::string_view::npos) return {};
  // The search for the closing marker starts behind the opening one, so the same marker can serve
  // as both, and the backticks of "```kiv" are not taken for the closing fence.
  const auto start = open + opening.size();
  const auto close = text.find(closing, start);
  if (close == std::string_view::npos) return {};
  return text.substr(start, close - start);
}

// The rest of a trimmed line that begins with "key:", trimmed; none when it does not.
std::optional<std::string_view> key_rest(std::string_view trimmed, std::string_view key) {
  // The inner substr(0, 1) yields an empty view when the line is just the key, so nothing is read
  // past the end. With the key "name", "name: x" gives "x", while "names: x" gives none because
  // "s" follows the key.
  if (!trimmed.starts_with(key) || trimmed.substr(key.size()).substr(0, 1) != ":") return std::nullopt;
  return trim_white_space(trimmed.substr(key.size() + 1));
}

// Accepts only a bare key with nothing behind the colon: for "execution" the trimmed line must be
// exactly 10 bytes long, so "execution: x" is not a key line.
bool is_key_line(std::string_view line, std::string_view key) {
  const auto trimmed = trim_white_space(line);
  return trimmed.size() == key.size() + 1 && trimmed.starts_with(key) && trimmed.ends_with(':');
}

// Blank lines never end a block, whatever their indentation.
bool ends_block(std::string_view line, std::size_t indentation) {
  return !trim_white_space(line).empty() && line_indentation(line) <= indentation;
}

// The index of the first key line of `key`, or lines.size().
std::size_t find_key_line(const std::vector<std::string_view>& lines, std::string_view key, std::size_t from = 0) {
  while (from < lines.size() && !is_key_line(lines[from], key)) ++from;
  return from;
}

// Lines without a dash and a blank are skipped rather than ending the list, and an item that is
// empty once its quotes are stripped adds nothing.
void append_item(std::vector<std::string>& items, std::string_view trimmed) {
  if (!trimmed.starts_with("- ")) return;
  const auto item = strip_double_quotes(trim_white_space(trimmed.substr(2)));
  if (!item.empty()) items.emplace_back(item);
}

// The caller treats all six markers alike: line breaks are kept and the ends of the value are
// trimmed.
bool is_block_marker(std::string_view rest) {
  return rest == "|" || rest == ">" || rest == "|-" || rest == ">-" || rest == "|+" || rest == ">+";
}

}  // namespace

std::string_view skill_front_matter_block(std::string_view text) {
  return between_markers(text, kFrontMatterMarker, kFrontMatterMarker);
}

std::string_view skill_kiv_block(std::string_view text) { return between_markers(text, kKivFence, kFence); }

std::optional<std::string> front_matter_scalar(std::string_view block, std::string_view key) {
  for (const auto line : split_block_lines(block)) {
    // Trimming the line first makes the key match at any depth, so indentation plays no part here.
    const auto rest = key_rest(trim_white_space(line), key);
    if (!rest) continue;
    const auto value = strip_double_quotes(*rest);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::vector<std::string> front_matter_list(std::string_view block, std::string_view parent, std::string_view child) {
  const auto lines = split_block_lines(block);
  std::vector<std::string> items;
  std::size_t index = find_key_line(lines, parent);
  if (index == lines.size()) return items;
  std::size_t parent_indent = line_indentation(lines[index]);
  std::optional<std::size_t> child_indent;
  for (++index; index < lines.size(); ++index) {
    const auto line = lines[index];
    // A repeated parent or child key line has to be recognised before the matching ends_block
    // test, since its own indentation would otherwise end the scan.
    if (is_key_line(line, parent)) {
      parent_indent = line_indentation(line);
      continue;
    }
    // With the parent at 0, the child at 2 and items at 4, the items pass both end tests. A
    // sibling key at 2 then stops the scan at the child's test, and a key at 0 stops it here.
    if (ends_block(line, parent_indent)) break;
    if (is_key_line(line, child)) {
      child_indent = line_indentation(line);
      continue;
    }
    if (!child_indent) continue;
    if (ends_block(line, *child_indent)) break;
    append_item(items, trim_white_space(line));
  }
  return items;
}

std::optional<std::string> skill_execution_type(std::string_view block) {
  const auto lines = split_block_lines(block);
  std::size_t index = find_key_line(lines, "execution");
  if (index == lines.size()) return std::nullopt;
  std::size_t indent = line_indentation(lines[index]);
  for (++index; index < lines.size(); ++index) {
    if (is_key_line(lines[index], "execution")) {
      indent = line_indentation(lines[index]);
      continue;
    }
    if (ends_block(lines[index], indent)) return std::nullopt;
    const auto rest = key_rest(trim_white_space(lines[index]), "type");
    if (!rest) continue;
    const auto value = strip_double_quotes(*rest);
    // An empty value does not settle the search as it does in front_matter_scalar; the scan goes
    // on to a later "type:" line.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::vector<std::string> skill_execution_scripts(std::string_view block) {
  const auto lines = split_block_lines(block);
  std::vector<std::string> paths;
  std::size_t index = find_key_line(lines, "execution");
  if (index == lines.size()) return paths;
  std::size_t execution_indent = line_indentation(lines[index]);
  std::optional<std::size_t> scripts_indent;
  for (++index; index < lines.size(); ++index) {
    const auto line = lines[index];
    // Until the scripts key turns up, lines are checked only for the two keys and for the end of
    // the execution block; paths are collected after that.
    if (!scripts_indent) {
      if (is_key_line(line, "execution")) {
        execution_indent = line_indentation(line);
      } else if (ends_block(line, execution_indent)) {
        break;
      } else if (is_key_line(line, "scripts")) {
        scripts_indent = line_indentation(line);
      }
      continue;
    }
    if (is_key_line(line, "scripts")) {
      scripts_indent = line_indentation(line);
      continue;
    }
    // The first test matters when a repeated "scripts:" line has brought scripts_indent down to
    // the execution key's indentation or below; otherwise the second covers it.
    if (ends_block(line, execution_indent) || ends_block(line, *scripts_indent)) break;
    auto trimmed = trim_white_space(line);
    // Removing the dash lets "- path: a.py" and a "path: a.py" line further down in an item both
    // give "a.py".
    if (trimmed.starts_with("- ")) trimmed = trim_white_space(trimmed.substr(2));
    const auto rest = key_rest(trimmed, "path");
    if (!rest) continue;
    const auto value = strip_double_quotes(*rest);
    if (!value.empty()) paths.emplace_back(value);
  }
  return paths;
}

std::optional<std::string> skill_activation_summary(std::string_view block) {
  constexpr std::string_view kKey = "activationSummary";
  const auto lines = split_block_lines(block);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const auto rest = key_rest(trim_white_space(lines[index]), kKey);
    if (!rest || rest->empty()) continue;
    if (!is_block_marker(*rest)) return truncate_text_chars(std::string(strip_double_quotes(*rest)));
    const std::size_t key_indent = line_indentation(lines[index]);
    std::optional<std::size_t> common_indent;
    std::string value;
    // The inner loop advances the outer index, which is harmless because the function returns
    // right after the block.
    for (++index; index < lines.size(); ++index) {
      const auto line = lines[index];
      if (trim_white_space(line).empty()) {
        value += '\n';
        continue;
      }
      const std::size_t indent = line_indentation(line);
      if (indent <= key_indent) break;
      // The first non-blank line sets how much indentation is removed. With lines at 2 and 4, two
      // bytes are cut from both and the second keeps two blanks; a later line at 1 loses only its
      // own one.
      if (!common_indent) common_indent = indent;
      // Cut at the smaller of the two byte counts; a cut inside a multi-byte white-space
      // character moves to that character's end, so the value stays UTF-8.
      std::size_t cut = std::min(indent, *common_indent);
      while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) ++cut;
      value.append(line.substr(cut));
      value += '\n';
    }
    return truncate_text_chars(std::string(trim_white_space(value)));
  }
  return std::nullopt;
}

std::optional<std::string> truncate_text_chars(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are not counted, so the cut falls on the first byte of character 3001 and
    // never inside a character. A text of 3000 two-byte characters, 6000 bytes long, comes back
    // whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == kActivationSummaryChars) return text.substr(0, i);
  }
  return text;
}

}  // namespace kiv
