/*
 * Formats a count of milliseconds since 1970 as a fixed-width UTC timestamp, splitting it into
 * whole days for the date and a remainder for the time of day. The current-time variant only feeds
 * the clock into the same formatter.
 */
#include "backend/shared_helpers.hpp"

#include <cstdio>

#include "base/time.hpp"

namespace kiv {
namespace {

constexpr std::uint64_t kMillisPerDay = 86'400'000;
// 10000-01-01 in days since 1970.
constexpr std::uint64_t kFirstUnwritableDay = 2'932'897;

}  // namespace

std::string utc_timestamp_now() { return utc_timestamp(unix_millis_now()); }

// 90,123,004 ms is day 1 with 3,723,004 ms left, or 3723 s and 4 ms, which prints as
// 1970-01-02T01:02:03.004Z.
std::string utc_timestamp(std::uint64_t unix_millis) {
  const std::uint64_t days = unix_millis / kMillisPerDay;
  std::uint64_t in_day = unix_millis % kMillisPerDay;
  std::chrono::year_month_day date{std::chrono::sys_days()};
  // Tested on the unsigned count before the cast, so huge inputs never reach the calendar
  // conversion and the year stays at four digits.
  if (days < kFirstUnwritableDay) {
    date = std::chrono::year_month_day{std::chrono::sys_days(std::chrono::days(static_cast<std::int64_t>(days)))};
  } else {
    // The date stays at its 1970-01-01 start value; keeping only the milliseconds makes hours,
    // minutes and seconds print as zero.
    in_day = unix_millis % 1000;
  }
  const auto seconds = in_day / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02llu:%02llu:%02llu.%03lluZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<unsigned long long>(seconds / 3600), static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60), static_cast<unsigned long long>(in_day % 1000));
  return text;
}

}  // namespace kiv
