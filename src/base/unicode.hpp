#pragma once

// Unicode helpers over UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>

namespace kiv {

// One character decoded from the start of a non-empty byte string: a valid sequence
// gives its code point and length; an invalid one gives the length of its maximal
// invalid subpart (at least one byte), the unit that lossy decoding replaces.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

Utf8Char decode_utf8_char(std::string_view bytes);

// The 25 code points of the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without White_Space characters at either end. The input is valid UTF-8.
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The length of the longest prefix made of whole well-formed characters: where the first
// ill-formed sequence, or one cut short by the end, begins.
std::size_t valid_utf8_prefix(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each invalid sequence (each maximal invalid
// subpart) with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Number of UTF-16 code units of valid UTF-8 text (a character outside the Basic
// Multilingual Plane counts two).
std::size_t utf16_length(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that does not end inside a character.
std::string_view cut_utf8_to_bytes(std::string_view text, std::size_t max_bytes);

// Appends the UTF-8 bytes of one Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t scalar_count(std::string_view text);

}  // namespace kiv
