/*
 * Checks base64_encode and base64_decode against fixed pairs and each other, and that text the
 * encoder would not write decodes to nullopt.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

TEST(Base64, EncodesTheStandardVectorsAndDecodesThemBack) {
  // The last pair reaches both symbols outside the alphanumerics: FB FF splits into 62, 63 and 60,
  // giving "+/8=".
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // 37 leaves 1 when divided by 3, so lengths 0, 37, 74 up to 222 cycle through zero, two and one
  // padding characters.
  for (std::size_t length = 0; length <= bytes.size(); length += 37) {
    const std::string part = bytes.substr(bytes.size() - length);
    EXPECT_EQ(base64_decode(base64_encode(part)), part) << length;
  }
}

TEST(Base64, RefusesTextThatIsNotCanonical) {
  // "Zh==" and "Zm9=" are padded correctly but carry non-zero leftover bits: h is 100001, and its
  // last four bits belong to no byte.
  for (const char* text : {"Zg", "Zg=", "Zg===", "====", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm9v\n", " Zm9v",
                           "Zm-v", "Zm_v", "Zm9v====", "Z=g="}) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace kiv
