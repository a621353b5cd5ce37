/*
 * Reads a date-time from fixed positions: the date in the first ten characters, the time up to
 * index 19, then an optional fraction and a mandatory offset that must use up the rest. Each part
 * is checked for form before its range, and the first failure decides the message. The values are
 * reported as written, without conversion to UTC.
 */
#include "base/rfc3339.hpp"

#include <optional>

#include "base/error_result.hpp"

namespace kiv {
namespace {

// Exactly `count` digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// 1900 is no leap year, 2000 is.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::expected<Rfc3339Time, std::string> parse_rfc3339(std::string_view text) {
  Rfc3339Time time;
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  // The digit tests come first because they prove that the text has at least 10 characters, which
  // makes text[4] and text[7] readable.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return error_result("the date is not YYYY-MM-DD");
  if (*month < 1 || *month > 12) return error_result("the month is out of range");
  // Runs after the month check, as days_in_month indexes its table with month - 1.
  if (*day < 1 || *day > days_in_month(*year, *month)) return error_result("the day is out of range");
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!hour || !minute || !second || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':') {
    return error_result("the time is not Thh:mm:ss");
  }
  // Second 60 is admitted for leap seconds, at any time of day.
  if (*hour > 23 || *minute > 59 || *second > 60) return error_result("the time is out of range");
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const auto start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return error_result("the fraction of the second has no digits");
    time.fraction = std::string(text.substr(start, at - start));
  }
  const auto zone = text.substr(std::min(at, text.size()));
  if (zone == "Z" || zone == "z") {
    time.offset_seconds = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto offset_hour = digits(zone, 1, 2), offset_minute = digits(zone, 4, 2);
    if (!offset_hour || !offset_minute || *offset_hour > 23 || *offset_minute > 59) {
      return error_result("the offset is out of range");
    }
    // "-05:30" gives (18000 + 1800) * -1 = -19800.
    time.offset_seconds = (*offset_hour * 3600 + *offset_minute * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return error_result("the offset is missing or malformed");
  }
  time.year = *year;
  time.month = *month;
  time.day = *day;
  time.hour = *hour;
  time.minute = *minute;
  time.second = *second;
  return time;
}

}  // namespace kiv
