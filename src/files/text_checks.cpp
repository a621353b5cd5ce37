/*
 * Scans text for control characters byte by byte and for the two separators by substring search;
 * empty text holds neither.
 */
#include "files/text_checks.hpp"

namespace kiv {

// Valid UTF-8 follows C2 with at least 80, so testing the upper bound is enough: C2 85 is found,
// C2 A0 passes.
bool has_control_character(std::string_view text) {
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) <= 0x9F) return true;
  }
  return false;
}

bool has_control_or_separator(std::string_view text) {
  return has_control_character(text) || text.find("\u2028") != std::string_view::npos ||
         text.find("\u2029") != std::string_view::npos;
}

}  // namespace kiv
