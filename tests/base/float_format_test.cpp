/*
 * Compares the exact text format_shortest_float gives for a range of doubles, then reads the
 * finite ones back with std::stod.
 */
#include "base/float_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kiv {
namespace {

TEST(FormatShortestFloat, ShowsTheShortestTextThatReadsBackAsAFloat) {
  const std::pair<double, std::string> cases[] = {
      {3.0, "3.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {5000.0, "5000.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e300, "1e300"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-300, "-2.5e-300"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_shortest_float(value), text);
    // NaN is unequal even to itself, so reading it back could not pass. The sign of -0.0 is held
    // by the text comparison alone, since -0.0 == 0.0.
    if (std::isfinite(value)) {
      EXPECT_EQ(std::stod(text), value) << text;
    }
  }
}

}  // namespace
}  // namespace kiv
