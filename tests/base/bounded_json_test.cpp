#include "base/bounded_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

std::string nested(std::size_t depth, char open, char close, const std::string& inside = "") {
  return std::string(depth, open) + inside + std::string(depth, close);
}

TEST(BoundedJson, RefusesNestingDeeperThanTheLimitWhileReading) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"arrays at the limit", nested(512, '[', ']'), true},
      {"arrays one deeper", nested(513, '[', ']'), false},
      {"a million arrays", nested(1'000'000, '[', ']'), false},
      {"objects one deeper", [] {
         std::string text;
         for (int i = 0; i < 513; ++i) text += R"({"a":)";
         return text + "1" + std::string(513, '}');
       }(),
       false},
      // Brackets inside a text are no nesting.
      {"brackets in a string", "[\"" + nested(10'000, '[', ']') + "\"]", true},
      // The depth is counted while reading: an unclosed deep prefix is refused for its depth.
      {"deep unclosed text", std::string(600, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_bounded_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(parsed.error(), kJsonTooDeep);
    }
    EXPECT_EQ(parse_bounded_json_or_discarded(c.text).is_discarded(), !c.accepted);
  }
}

TEST(BoundedJson, ReadsOrdinaryValuesAsTheParserDoes) {
  const std::string text = R"({"b":[1,-2,2.5,"x",null,true],"a":{"c":18446744073709551615}})";
  EXPECT_EQ(parse_bounded_json(text), Json::parse(text));
  EXPECT_EQ(parse_bounded_json(" 7 "), Json(7));
  // Containers inside containers, empty ones, a repeated key (the last wins) and a long text.
  const std::string nested_text = R"([[1,[2,{"k":[3,[]]}]],{"a":[],"b":{},"c":[{"d":1},{"e":[{}]}]},{"d":1,"d":2},")" +
                                  std::string(100'000, 'z') + R"(",{"":""}])";
  EXPECT_EQ(parse_bounded_json(nested_text), Json::parse(nested_text));
  const auto broken = parse_bounded_json(R"({"a":)");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("[json.exception.parse_error.101]")) << broken.error();
  EXPECT_FALSE(parse_bounded_json("[1] trailing"));
  EXPECT_FALSE(parse_bounded_json(""));
}

// The library ends its input at a NUL byte; what follows one must not be dropped unseen.
TEST(BoundedJson, RefusesTextHoldingANulByte) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "{\"a\":1}\0{\"b\":2}"s,
      "{\"a\":1}\0"s,
      "\0"s,
      "[1,\0 2]"s,
      "{\"a\":\"x\0y\"}"s,
      " 7 \0"s,
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto parsed = parse_bounded_json(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), kJsonHoldsNul);
    EXPECT_TRUE(parse_bounded_json_or_discarded(text).is_discarded());
  }
  // An escaped NUL inside a text is an ordinary character.
  EXPECT_EQ(parse_bounded_json(R"({"a":"x\u0000y"})"), Json({{"a", "x\0y"s}}));
}

}  // namespace
}  // namespace kiv
