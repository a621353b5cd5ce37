/*
 * Builds export file names from free text by cleaning the title and session parts separately and
 * joining them behind a timestamp. The text is made valid UTF-8 first, because the later steps
 * walk it by the length each lead byte announces.
 */
#include "store/export_file_name.hpp"

#include "base/unicode.hpp"

namespace kiv {

namespace {

// Counts code points, not bytes, so a name of three-byte characters can take 240 bytes.
constexpr std::size_t kMaxNameCharacters = 80;

bool becomes_dash(char32_t c) {
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  switch (c) {
    case U' ': case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
    case U'-': case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0x00A0:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The length in bytes of the UTF-8 sequence that starts with this byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  return 4;
}

// The mask strips the length bits from the lead byte: for three bytes, 0xFF >> 4 keeps the low
// four bits. E3 80 80 goes 0x3, 0xC0, 0x3000, which becomes_dash accepts.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead;
  char32_t c = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return c;
}

}  // namespace

std::string sanitize_file_name_chars(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  const std::string_view trimmed = trim_white_space(valid);
  std::string cleaned;
  for (std::size_t at = 0; at < trimmed.size();) {
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(trimmed[at])), trimmed.size() - at);
    if (becomes_dash(decode_at(trimmed, at, length))) {
      // A dash is added only after something else, and "-" itself counts as a dash character, so
      // "a - b" becomes "a-b".
      if (!cleaned.ends_with('-')) cleaned.push_back('-');
    } else {
      cleaned.append(trimmed.substr(at, length));
    }
    at += length;
  }
  const auto first = cleaned.find_first_not_of("-.");
  if (first == std::string::npos) return {};
  cleaned = cleaned.substr(first, cleaned.find_last_not_of("-.") - first + 1);
  std::size_t characters = 0;
  // The cut falls before the 81st character starts, so no sequence is split.
  for (std::size_t at = 0; at < cleaned.size(); at += sequence_length(static_cast<unsigned char>(cleaned[at]))) {
    if (++characters > kMaxNameCharacters) return cleaned.substr(0, at);
  }
  return cleaned;
}

// With 1700, the title "a/b" and no session the result is "1700-a-b-session.md".
std::string export_file_name_from_title(const std::optional<std::string>& title,
                                        const std::optional<std::string>& session_id, std::uint64_t now_ms) {
  std::string title_part = sanitize_file_name_chars(title.value_or(""));
  if (title_part.empty()) title_part = "conversation";
  std::string session_part = sanitize_file_name_chars(session_id.value_or(""));
  if (session_part.empty()) session_part = "session";
  return std::to_string(now_ms) + "-" + title_part + "-" + session_part + ".md";
}

}  // namespace kiv
