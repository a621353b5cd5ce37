// White_Space trimming, UTF-8 validation and lossy decoding, and length counts.
#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

// UTF-8 of one scalar value, written out here so the tests do not lean on the code
// under test.
std::string utf8(char32_t c) {
  // The size of the value picks one to four bytes; the lead byte marks the length and each later
  // byte carries six bits. For U+00E9, 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29,
  // giving 0xA9. Surrogates are not refused here, so callers must pass scalar values.
  std::string out;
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
  return out;
}

// Keep this in ascending order: the sweep below collects its finds by rising code point and
// compares the two vectors element by element.
const std::vector<char32_t> kWhiteSpace = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085,
                                           0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                           0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                           0x2029, 0x202F, 0x205F, 0x3000};

TEST(WhiteSpace, IsExactlyTheTwentyFiveCodePoints) {
  std::vector<char32_t> found;
  // Walks the whole code space, surrogates included, so a code point wrongly accepted fails the
  // test just as a missing one does.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c)) found.push_back(c);
  }
  EXPECT_EQ(found, kWhiteSpace);
}

TEST(WhiteSpace, TrimRemovesEachFromBothEndsOnly) {
  for (const char32_t c : kWhiteSpace) {
    const std::string space = utf8(c);
    // Two copies in front show that trimming repeats, and the one between a and b must survive.
    EXPECT_EQ(trim_white_space(space + space + "a" + space + "b" + space), "a" + space + "b")
        << std::hex << static_cast<unsigned>(c);
  }
  // U+200B and U+FEFF are invisible but do not have the White_Space property, so trimming stops at
  // them: " U+FEFF " loses its two blanks and keeps the mark.
  const std::string zero_width_space = utf8(0x200B);
  const std::string no_break_bom = utf8(0xFEFF);
  EXPECT_EQ(trim_white_space(zero_width_space + "x" + zero_width_space), zero_width_space + "x" + zero_width_space);
  EXPECT_EQ(trim_white_space(" " + no_break_bom + " "), no_break_bom);
  EXPECT_EQ(trim_white_space(" \t\n"), "");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space(" \xF0\x9F\x98\x80 "), utf8(0x1F600));
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  const std::string r = utf8(0xFFFD);
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The count of replacements depends on how far the bytes could still begin a valid character. F0
  // 9F 98 is a proper start cut short and gives one, while in ED A0 80 the A0 may not follow ED,
  // so each of the three bytes is replaced by itself.
  const std::vector<Case> cases = {
      {"plain caf\xC3\xA9 \xF0\x9F\x98\x80", "plain caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // The example of the Unicode standard: truncated sequences are one unit each.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF", r + r},                  // overlong lead
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},                  // cut at the end
      {"\xF0\x9F\x98x", r + "x"},
      {"\xFF\xFE", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      // Past whole eight-byte words of ASCII, and across the edge of one.
      {"abcdefgh\xFFijklmnop", "abcdefgh" + r + "ijklmnop"},
      {"abcdefg\xE2\x82\xAC hijklmn\xC3\xA9", "abcdefg\xE2\x82\xAC hijklmn\xC3\xA9"},
      {"abcdefghijklmnop\xF0\x9F\x98", "abcdefghijklmnop" + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
    // Decoding leaves valid text as it is and changes ill-formed text, so comparing the two
    // columns gives the expected verdict without a third.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.bytes;
  }
}

TEST(Utf8, CountsUtf16UnitsAndScalars) {
  struct Case {
    std::string text;
    std::size_t utf16;
    std::size_t scalars;
  };
  // A scalar above U+FFFF takes two UTF-16 units: a, U+10FFFF and U+FFFF make 1 + 2 + 1 = 4 units
  // but 3 scalars.
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"abc", 3, 3},
      {utf8(0xE9) + utf8(0x20AC), 2, 2},
      {utf8(0x1F600), 2, 1},
      {"a\xF4\x8F\xBF\xBF\xEF\xBF\xBF", 4, 3},  // U+10FFFF, U+FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_length(c.text), c.utf16) << c.text;
    EXPECT_EQ(scalar_count(c.text), c.scalars) << c.text;
  }
}

}  // namespace
}  // namespace kiv
