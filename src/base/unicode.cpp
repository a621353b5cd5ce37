/*
 * Decodes, checks, trims, measures, cuts and writes UTF-8. decode_utf8_char is the one strict
 * decoder: trimming and the search for ill-formed bytes build on it, and that search in turn
 * serves validation and lossy decoding. The counting and cutting functions only tell continuation
 * bytes from others, so they do not validate and expect well-formed text.
 */
#include "base/unicode.hpp"

#include <cstdint>

#include "base/word_scan.hpp"

namespace kiv {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_continuation_byte(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

// The first ill-formed sequence at or after `from`: where it begins and its length (its
// maximal invalid subpart), or the end of `bytes` when there is none. ASCII is passed a word
// at a time.
struct IllFormed {
  std::size_t at;
  std::size_t length;
};

// Alternates between skipping ASCII in bulk and stepping over single characters. When nothing is
// found, `at` equals bytes.size(), which is_valid_utf8 and decode_utf8_lossy rely on.
IllFormed find_ill_formed(std::string_view bytes, std::size_t from) {
  const auto non_ascii = [](std::uint64_t word) { return word_non_ascii_mask(word); };
  std::size_t at = from;
  while ((at = skip_plain_words(bytes, at, non_ascii)) < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Char step = decode_utf8_char(bytes.substr(at));
    if (!step.valid) return {at, step.length};
    at += step.length;
  }
  return {bytes.size(), 0};
}

}  // namespace

// Decodes the character at the front of bytes, which must not be empty. When the result is not
// valid, its length is the size of the bad sequence, at least 1, so a caller that skips it moves
// on. E2 82 AC builds up 0x2, 0x82 and then 0x20AC.
Utf8Char decode_utf8_char(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  char32_t code_point = 0;
  // The allowed range of the second byte narrows for some leads (no overlongs, no
  // surrogates, nothing above U+10FFFF); later bytes are always 80..BF.
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // 80 to C1 and F5 to FF cannot begin a character.
    return {0, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    // The input ends inside the character: E2 82 alone gives length 2.
    if (i >= bytes.size()) return {0, i, false};
    const std::uint8_t low = i == 1 ? second_low : 0x80;
    const std::uint8_t high = i == 1 ? second_high : 0xBF;
    // The offending byte is not counted, as it may begin the next character; E2 41 gives length 1
    // and leaves the "A".
    if (byte(i) < low || byte(i) > high) return {0, i, false};
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return {code_point, length, true};
}

bool is_white_space(char32_t code_point) {
  switch (code_point) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char step = decode_utf8_char(text);
    if (!step.valid || !is_white_space(step.code_point)) break;
    text.remove_prefix(step.length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation_byte(text[start])) --start;
    const Utf8Char step = decode_utf8_char(text.substr(start));
    // Without the length test, a space followed by a stray 80 would lose the 80 as if it were the
    // space.
    if (!step.valid || step.length != text.size() - start || !is_white_space(step.code_point)) break;
    text.remove_suffix(step.length);
  }
  return text;
}

std::size_t valid_utf8_prefix(std::string_view bytes) { return find_ill_formed(bytes, 0).at; }

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // Well-formed bytes are copied in runs, each run once, as they end at an ill-formed
  // sequence or at the end.
  std::size_t run = 0;
  // For "a", E2, 82, "z" the first search gives at 1 and length 2: "a" is copied, one replacement
  // character is added and run moves to 3, leaving "z" for the final append.
  for (IllFormed bad = find_ill_formed(bytes, 0); bad.at < bytes.size(); bad = find_ill_formed(bytes, run)) {
    text.append(bytes.substr(run, bad.at - run));
    text.append(kReplacementCharacter);
    run = bad.at + bad.length;
  }
  text.append(bytes.substr(run));
  return text;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (is_continuation_byte(c)) continue;
    // Leads from F0 up start 4-byte characters, which lie above U+FFFF and take a surrogate pair
    // in UTF-16.
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if (!is_continuation_byte(c)) ++count;
  }
  return count;
}

std::string_view cut_utf8_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // max_bytes is below text.size() here, so text[cut] is readable. Cutting "a" C3 A9 to 2 bytes
  // lands on A9 and backs up to 1, giving "a".
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  return text.substr(0, cut);
}

// The caller must pass a Unicode scalar value, as the branches look only at its size. U+00E9 takes
// the two-byte form: C0 | 03 and 80 | 29 give C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace kiv
