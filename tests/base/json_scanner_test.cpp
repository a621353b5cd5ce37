#include "base/json_scanner.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>

#include "base/bounded_json.hpp"

namespace kiv {
namespace {

// The same value down to the kind of each number and the sign of a zero.
bool same_value(const Json& left, const Json& right) {
  if (left.type() != right.type()) return false;
  switch (left.type()) {
    case Json::value_t::number_float:
      return std::bit_cast<std::uint64_t>(left.get<double>()) == std::bit_cast<std::uint64_t>(right.get<double>());
    case Json::value_t::array:
      if (left.size() != right.size()) return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (!same_value(left[i], right[i])) return false;
      }
      return true;
    case Json::value_t::object:
      if (left.size() != right.size()) return false;
      for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
        if (l.key() != r.key() || !same_value(*l, *r)) return false;
      }
      return true;
    default:
      return left == right;
  }
}

// What our scanner makes of `text`: the value, or discarded when it declines.
Json scanned(std::string_view text) {
  Json result;
  JsonDomBuilder builder(result);
  return scan_json(text, builder) ? result : Json(Json::value_t::discarded);
}

// The library's own verdict: the value, or the message of its parse error.
std::expected<Json, std::string> library_read(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// Texts placed so that quotes, escapes and multi-byte characters fall before, on and after
// the eight-byte steps of the string scan.
TEST(JsonScanner, BuildsTheLibrarysValues) {
  const std::string texts[] = {
      R"("")",
      R"("1234567")",
      R"("12345678")",
      R"("123456789")",
      R"(["\"\\\/\b\f\n\r\t", "abcdefg\"", "abcdefgh\\x"])",
      R"("\u0000\u001f\u00e9\u00E9\u20AC\uffff")",
      R"("a\ud83d\ude00b \uD834\uDD1E")",
      "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 1234567\xC3\xA9 abcdefg\xF4\x8F\xBF\xBF\x7F\"",
      "\"abcdefg" + std::string(1000, 'x') + "\\n" + std::string(1000, 'y') + "\"",
      R"([0, -0, -0.0, 1e5, 1E+5, 2.5e-3, 1.0, 123456789012])",
      R"([18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809])",
      R"([5e-324, 1.7976931348623157e308, 0.1, 3.141592653589793])",
      R"([true, false, null, [], {}, [[]], {"a": {}}])",
      " \t\r\n{ \"b\" : [ 1 , { \"c\" : null } ] , \"a\" : \"x\" } \n",
      R"({"k": 1, "k": [2], "": ""})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto expected = library_read(text);
    ASSERT_TRUE(expected) << expected.error();
    const Json value = scanned(text);
    EXPECT_FALSE(value.is_discarded());
    EXPECT_TRUE(same_value(value, *expected)) << value.dump();
  }
}

// Text that is not JSON is declined; so are the few readings left to the library.
TEST(JsonScanner, DeclinesWhatItDoesNotRead) {
  const std::string texts[] = {
      "", " ", "\"", "\"abc", "\"abcdefghijk", "\"\\", "\"\\u12", "\"\\u12\"", "\"\\u12G4\"", "\"\\x\"", "\"\\'\"",
      // surrogates out of their pairs
      R"("\udc00")", R"("\ud800")", R"("\ud800x")", R"("\ud800\n")", R"("\ud800\u0041")", R"("\ud800\ud800")",
      // raw control characters and ill-formed UTF-8, also past a full eight-byte step
      "\"a\tb\"", "\"abcdefgh\x01\"", "\"\x7F\x80\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xF5\x80\x80\x80\"",
      "\"abcdefgh\xE2\x82\"", "\"\xE2\x82", "\"abcdefgh\xF0\x9F\x98\"",
      // numbers
      "-", "01", "-01", "1.", ".5", "1e", "1e+", "+1", "0x10", "1.5.2", "--1", "1e400", "-1e400", "1e-400",
      // structure
      "[1,]", "[,1]", "{,}", "{\"a\":1,}", "{\"a\" 1}", "{\"a\":}", "{1:2}", "[1 2]", "[1}", "{\"a\":1]", "[", "]",
      "{\"a\"", "tru", "nul", "True", "1 2", "[] x", "\xEF\xBB\xBF{}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(scanned(text).is_discarded());
  }
}

// Whatever the scanner declines, the library still decides: the reader as a whole keeps
// the library's verdict, value and message, and its depth limit, for text the scanner
// takes, text it declines, and random damage to both.
TEST(JsonScanner, TheBoundedReaderAgreesWithTheLibrary) {
  const std::string seeds[] = {
      R"({"event":"response.output_text.delta","delta":"h\u00e9llo \"w\"\n","sequence":12,"x":[1.5,-2,true,null]})",
      "[\"\xF0\x9F\x98\x80\xE2\x82\xAC\\ud83d\\ude00\", 1e-400, 18446744073709551616, {\"a\":{\"b\":[]}}]",
      "\xEF\xBB\xBF {\"k\" : \"v\"}",
  };
  std::mt19937 random(45);
  const std::string alphabet = "{}[]\",:\\u0123456789.eE+-tfnl \t\n\xC3\xA9\x80\xED\xF4";
  for (const auto& seed : seeds) {
    for (int round = 0; round < 1500; ++round) {
      std::string text = seed;
      const int edits = round == 0 ? 0 : 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = random() % text.size();
        const char byte = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
          case 0: text[at] = byte; break;
          case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
          default: text.erase(at, 1); break;
        }
      }
      SCOPED_TRACE(text);
      const auto expected = library_read(text);
      const auto read = parse_bounded_json(text);
      ASSERT_EQ(read.has_value(), expected.has_value());
      if (read) {
        ASSERT_TRUE(same_value(*read, *expected)) << read->dump();
      } else {
        ASSERT_EQ(read.error(), expected.error());
      }
    }
  }
  // The depth limit holds on both paths, and a text the scanner declines keeps the
  // library's message.
  EXPECT_TRUE(parse_bounded_json(std::string(512, '[') + std::string(512, ']')));
  EXPECT_EQ(parse_bounded_json(std::string(513, '[') + std::string(513, ']')).error(), kJsonTooDeep);
  EXPECT_EQ(parse_bounded_json("1e400").error(), library_read("1e400").error());
}

}  // namespace
}  // namespace kiv
