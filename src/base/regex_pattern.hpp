#pragma once

// A compiled regular expression (PCRE2, Perl syntax) for replacing every match in a text.
// Subjects may hold invalid UTF-8; such bytes never match a character class.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

class RegexPattern {
 public:
  // Compiles the pattern; a pattern that does not compile is a bug and throws.
  // `unicode` makes \s, \w and case folding follow Unicode instead of ASCII.
  RegexPattern(std::string_view pattern, bool unicode);

  // Replaces every non-overlapping match, from left to right; the template may name
  // groups as ${1}. Fails with PCRE2's text when matching gives up (a resource limit).
  std::expected<std::string, std::string> replace_all(std::string_view text, std::string_view replacement) const;
  // The text of capture group `group` (0: the whole match) of every non-overlapping match,
  // from left to right; a group that took no part gives an empty text.
  std::expected<std::vector<std::string>, std::string> find_all(std::string_view text, int group = 0) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
};

}  // namespace kiv
