/*
 * Checks the text in one left-to-right pass: the helpers move a single position over token
 * characters or blanks, and the first mismatch is reported with it. After type and subtype, each
 * loop turn reads one parameter, and the text may end only between turns.
 */
#include "backend/mime_type.hpp"

#include "backend/header_value.hpp"

namespace kiv {
namespace {

std::size_t token_end(std::string_view text, std::size_t at) {
  while (at < text.size() && is_token_char(text[at])) ++at;
  return at;
}

std::unexpected<std::string> fault(std::string_view what, std::size_t at) {
  return std::unexpected(std::string(what) + " at position " + std::to_string(at));
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

}  // namespace

std::expected<void, std::string> check_mime_type(std::string_view text) {
  std::size_t at = token_end(text, 0);
  if (at == 0) return fault("missing type", 0);
  if (at == text.size() || text[at] != '/') return fault("expected \"/\"", at);
  const std::size_t subtype_start = ++at;
  at = token_end(text, at);
  if (at == subtype_start) return fault("missing subtype", at);
  while (true) {
    at = skip_spaces(text, at);
    // Trailing blanks are accepted, a trailing semicolon is not: "image/png;" fails with a missing
    // parameter name at position 10.
    if (at == text.size()) return {};
    if (text[at] != ';') return fault("invalid character", at);
    at = skip_spaces(text, at + 1);
    const std::size_t name_start = at;
    at = token_end(text, at);
    if (at == name_start) return fault("missing parameter name", at);
    if (at == text.size() || text[at] != '=') return fault("expected \"=\"", at);
    ++at;
    if (at < text.size() && text[at] == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        // Skips the escaped character, so \" does not close the string. A backslash at the very
        // end moves the position to size + 1, hence the >= test below.
        if (text[at] == '\\') ++at;
      }
      if (at >= text.size()) return fault("unterminated quoted string", text.size());
      ++at;
    } else {
      const std::size_t value_start = at;
      at = token_end(text, at);
      if (at == value_start) return fault("missing parameter value", at);
    }
  }
}

}  // namespace kiv
