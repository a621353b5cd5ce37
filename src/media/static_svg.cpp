/*
 * Judges SVG text by pattern matching, without parsing it as XML. The text must match the root
 * pattern and must not match the list of forbidden constructs chosen by its use. Each pattern is
 * built on first use and then kept.
 */
#include "media/static_svg.hpp"

#include "base/regex_pattern.hpp"

namespace kiv {
namespace {

const RegexPattern& svg_root_pattern() {
  static const RegexPattern pattern(R"(^\s*<svg\s[\s\S]*</svg>\s*$)", true);
  return pattern;
}

const RegexPattern& unsafe_page_pattern() {
  static const RegexPattern pattern(
      R"((?i)<!|<\?|<\s*(?:script|foreignObject|image|use|style|animate\w*|set)\b|\bon\w+\s*=|(?:href|src)\s*=|url\s*\(|image(?:-set)?\s*\(|&#|\\|@import)",
      true);
  return pattern;
}

// The page list with `filter` added; a construct that both uses refuse has to be changed in both
// patterns.
const RegexPattern& unsafe_layer_pattern() {
  static const RegexPattern pattern(
      R"((?i)<!|<\?|<\s*(?:script|foreignObject|image|use|style|animate\w*|set|filter)\b|\bon\w+\s*=|(?:href|src)\s*=|url\s*\(|image(?:-set)?\s*\(|&#|\\|@import)",
      true);
  return pattern;
}

// A pattern that gives up (a PCRE2 resource limit) decides for refusal.
bool matches_or_gives_up(const RegexPattern& pattern, std::string_view text, bool on_give_up) {
  const auto found = pattern.find_all(text);
  return found ? !found->empty() : on_give_up;
}

}  // namespace

bool is_standalone_static_svg(std::string_view text, StaticSvgUse use) {
  const auto& unsafe = use == StaticSvgUse::frame_layer ? unsafe_layer_pattern() : unsafe_page_pattern();
  // The give-up values are opposite because one pattern must match and the other must not; either
  // way, giving up means refusal.
  return matches_or_gives_up(svg_root_pattern(), text, false) && !matches_or_gives_up(unsafe, text, true);
}

}  // namespace kiv
