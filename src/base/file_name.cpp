/*
 * Makes file names from free text in a fixed order: replace, trim white space, trim dots, then cut
 * to the byte limit.
 */
#include "base/file_name.hpp"

#include <cstdint>

#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::size_t kMaxFileNameBytes = 160;

bool is_unsafe_file_name_char(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == '/' ||
         code_point == ':' || code_point == '\\';
}

// A text of dots alone, such as "..", ends up empty.
std::string_view trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string replace_unsafe_file_name_chars(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char next = decode_utf8_char(text);
    // Bytes that do not decode are copied as they stand; only valid characters are tested.
    if (next.valid && is_unsafe_file_name_char(next.code_point)) {
      safe.push_back('_');
    } else {
      safe.append(text.substr(0, next.length));
    }
    text.remove_prefix(next.length);
  }
  return safe;
}

std::string sanitize_file_name(std::string_view text) {
  const std::string replaced = replace_unsafe_file_name_chars(text);
  // The trimmed text is a view into `replaced`, so the result is copied out before that string
  // goes.
  return std::string(cut_utf8_to_bytes(trim_dots(trim_white_space(replaced)), kMaxFileNameBytes));
}

}  // namespace kiv
