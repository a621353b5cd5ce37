// Ids that become path segments, and file names made from free text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_name.hpp"
#include "base/path_segment.hpp"

namespace kiv {
namespace {

// The value is trimmed before it is judged, so " .. " is refused as "..", while a blank left
// inside a name is refused as well. "..." passes, because only one and two dots have a special
// meaning as a directory entry.
TEST(ValidatePathSegment, AcceptsOnlyOneSafeNameAfterTrimming) {
  const std::string refused = "accountId contains an unsafe path segment.";
  struct Case {
    std::string value;
    std::string expected;  // the accepted segment, or the refusal
  };
  const std::vector<Case> cases = {
      {"  user-01.A_b \t", "user-01.A_b"},
      {"\xE3\x80\x80id\xE2\x80\xA8", "id"},  // ideographic space, line separator
      {"-", "-"},
      {"_", "_"},
      {"A.B", "A.B"},
      {"...", "..."},
      {"", refused},
      {"   ", refused},
      {".", refused},
      {"..", refused},
      {" .. ", refused},
      {"a/b", refused},
      {"a\\b", refused},
      {"C:", refused},
      {"/abs", refused},
      {"a%2eb", refused},
      {"%2F", refused},
      {"x%5Cy", refused},
      {"a b", refused},
      {"a\tb", refused},
      {std::string("a\0b", 3), refused},
      {"caf\xC3\xA9", refused},
      {"id\xE2\x80\x8B", refused},  // zero-width space is not trimmed
      {"a%20b", refused},
  };
  for (const auto& c : cases) {
    const auto result = validate_path_segment(c.value, "accountId");
    // The accepted segment and the refusal are folded into one text, so a row needs a single
    // expected column. The field name passed in comes back at the start of the refusal.
    EXPECT_EQ(result ? *result : result.error(), c.expected) << c.value;
  }
}

TEST(SanitizeFileName, ReplacesTrimsAndCuts) {
  const std::string a200(200, 'a');
  struct Case {
    std::string input;
    std::string expected;
  };
  // The order of steps shows in the results: replace characters, trim blanks, strip outer dots,
  // then cut to 160 bytes. The cut backs up to a whole character: 158 letters and a two-byte one
  // make 160 and stay, but 159 and the same one make 161, so it is dropped entirely. As the cut
  // comes last, the final row keeps the dot that ends up at byte 160.
  const std::vector<Case> cases = {
      {"  ..report/v1:final..  ", "report_v1_final"},
      {"....", ""},
      {"", ""},
      {"what*is?.png", "what*is?.png"},
      {"back\\slash\x01\x7f.txt", "back_slash__.txt"},
      {"\xC2\x85name\xC2\x9F", "_name_"},        // C1 controls are replaced before trimming
      {" . middle . ", " middle "},              // dots go after the blanks, nothing is trimmed again
      {"\xE2\x80\x83tab\tin.md\xE2\x80\x83", "tab_in.md"},
      {a200, std::string(160, 'a')},
      {std::string(158, 'a') + "\xC3\xA9", std::string(158, 'a') + "\xC3\xA9"},
      {std::string(159, 'a') + "\xC3\xA9", std::string(159, 'a')},
      {std::string(158, 'a') + "\xE2\x82\xAC", std::string(158, 'a')},
      {std::string(157, 'a') + "\xF0\x9F\x98\x80" + "b", std::string(157, 'a')},
      {std::string(159, 'a') + ". x", std::string(159, 'a') + "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.input), c.expected) << c.input;
  }
}

TEST(SanitizeFileName, ReplacementKeepsTheCharacterCount) {
  // Each replaced character gives one underscore whatever its byte length, so the two-byte control
  // \xC2\x80 becomes a single "_". The outer blanks survive because this step does not trim.
  EXPECT_EQ(replace_unsafe_file_name_chars(" a/b:c\\d\te\xC2\x80\xC3\xA9 "), " a_b_c_d_e_\xC3\xA9 ");
}

}  // namespace
}  // namespace kiv
