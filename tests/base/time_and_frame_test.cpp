/*
 * Checks the conversion of clock times to whole Unix milliseconds and the limits on the sides and
 * area of a frame, mostly with values on either side of an edge.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/frame_limits.hpp"
#include "base/time.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;

TEST(UnixMillis, DropsTheRemainderAndStopsAtTheEpoch) {
  const std::chrono::system_clock::time_point epoch{};
  struct Case {
    std::chrono::system_clock::duration offset;
    std::uint64_t millis;
  };
  // 1999900us is 1999.9 ms and gives 1999: the remainder is cut, not rounded. Times before the
  // epoch give 0, as the unsigned result has no room for a negative count.
  const std::vector<Case> cases = {
      {0ns, 0}, {1999900us, 1999}, {999us, 0}, {-1ns, 0}, {-5s, 0}, {24h, 86400000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_time_to_unix_millis(epoch + c.offset), c.millis) << c.offset.count();
  }
  // The file clock may count from a different epoch, so the same instant must be converted to
  // system time before its milliseconds are taken.
  const auto file_time = std::chrono::file_clock::from_sys(epoch + 1234567ms + 999us);
  EXPECT_EQ(system_time_to_unix_millis(file_time), 1234567u);

  // The readings before and after enclose unix_millis_now(), which allows for time passing between
  // the calls; exact equality would fail now and then.
  const auto before = system_time_to_unix_millis(std::chrono::system_clock::now());
  const auto now = unix_millis_now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, system_time_to_unix_millis(std::chrono::system_clock::now()));
}

TEST(FrameLimits, SidesAndPixelCountAreBounded) {
  EXPECT_EQ(default_frame_background(), "#FFFFFF");
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    bool ok;
  };
  // 16384 x 1024 and 4096 x 4096 are both exactly 16777216 pixels. 4097 x 4096 has allowed sides
  // and fails on area alone. In the last row a 32-bit product would wrap round to 1 and look tiny.
  const std::vector<Case> cases = {
      {16384, 1024, true}, {4096, 4096, true},    {1, 1, true},       {1, 16384, true},
      {0, 10, false},      {10, 0, false},        {16385, 1, false},  {16384, 1025, false},
      {4097, 4096, false}, {0xFFFFFFFF, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    const auto checked = check_frame_dimensions(c.width, c.height);
    EXPECT_EQ(checked.has_value(), c.ok) << c.width << "x" << c.height;
    if (!checked) {
      EXPECT_EQ(checked.error(), "Dimensions must be 1\u201316384 with at most 16777216 pixels");
    }
  }
}

}  // namespace
}  // namespace kiv
