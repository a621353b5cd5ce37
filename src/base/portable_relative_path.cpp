/*
 * Splits a path text at "/" and "\" without consulting the platform's path rules, and refuses a
 * text as a whole rather than repairing it: "a/../b" gives none although it would stay inside.
 */
#include "base/portable_relative_path.hpp"

namespace kiv {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive_prefix(std::string_view text) {
  const bool letter = !text.empty() && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  return letter && text.size() >= 2 && text[1] == ':';
}

}  // namespace

std::optional<std::vector<std::string>> portable_relative_components(std::string_view text) {
  if ((!text.empty() && is_separator(text.front())) || has_drive_prefix(text)) return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = 0;
  // Equality is let through so that the piece after the last separator is handled too; an empty
  // text gives an empty list, not none.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view component = text.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.emplace_back(component);
    start = end + 1;
  }
  return components;
}

}  // namespace kiv
