#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::tools_cli {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Length of the valid UTF-8 sequence starting at `at`, or 0 when the bytes
// there do not start one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// The bytes as text, each maximal invalid piece replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The 25 characters of the Unicode White_Space property.
bool is_white_space(char32_t c);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

// The text cut after every line feed; each line loses its line feed and one
// carriage return right before it; a non-empty rest after the last line feed
// is one more line.
std::vector<std::string_view> split_lines(std::string_view text);

// The longest prefix of the text holding at most `limit` scalar values.
std::string truncate_chars(std::string_view text, std::uint64_t limit);

std::uint64_t count_chars(std::string_view text);

// The default full lower-case mapping (Final_Sigma included, no language
// rules) of a UTF-8 text.
std::string unicode_lowercase(std::string_view text);

}  // namespace kiv::tools_cli
