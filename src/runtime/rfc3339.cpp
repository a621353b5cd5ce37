/*
 * Turns date-time text into an Instant in one pass from left to right. parse_rfc3339 asks a Cursor
 * for one field after another and gives up at the first that is malformed or out of range; the
 * Cursor's position is the only state between these steps. Once the whole text is used up, the
 * fields become a day count and then seconds, with the UTC offset taken off.
 */
#include "runtime/rfc3339.hpp"

#include <cstddef>

namespace kiv {
namespace {

// A step that fails leaves position_ where it was, so the caller can try another form at the same
// place. position_ never passes the end of the text, which keeps the subtraction in digits from
// wrapping.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  std::optional<int> digits(std::size_t count) {
    if (text_.size() - position_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t index = 0; index < count; ++index) {
      const char c = text_[position_ + index];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    position_ += count;
    return value;
  }

  bool accept(char expected) {
    if (at_end() || text_[position_] != expected) return false;
    ++position_;
    return true;
  }

  bool accept_any(std::string_view choices) {
    if (at_end() || choices.find(text_[position_]) == std::string_view::npos) return false;
    ++position_;
    return true;
  }

  bool at_digit() const { return !at_end() && text_[position_] >= '0' && text_[position_] <= '9'; }
  bool at_end() const { return position_ >= text_.size(); }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day at the end of the year: January 1970
  // belongs to year 1969.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // For 1 January this is (153 * 10 + 2) / 5 + 0 = 306, the days since 1 March.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01 this is 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
  Cursor cursor(text);
  const auto year = cursor.digits(4);
  if (!year || !cursor.accept('-')) return std::nullopt;
  const auto month = cursor.digits(2);
  if (!month || *month < 1 || *month > 12 || !cursor.accept('-')) return std::nullopt;
  const auto day = cursor.digits(2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!cursor.accept_any("Tt ")) return std::nullopt;
  const auto hour = cursor.digits(2);
  if (!hour || *hour > 23 || !cursor.accept(':')) return std::nullopt;
  const auto minute = cursor.digits(2);
  if (!minute || *minute > 59 || !cursor.accept(':')) return std::nullopt;
  const auto second = cursor.digits(2);
  if (!second || *second > 60) return std::nullopt;

  std::int64_t nanos = 0;
  if (cursor.accept('.')) {
    if (!cursor.at_digit()) return std::nullopt;
    // The first digit counts 100,000,000 ns, so ".5" gives 500,000,000. From the tenth digit on,
    // scale is 0: the digits are consumed but add nothing.
    std::int64_t scale = 100'000'000;
    while (cursor.at_digit()) {
      const auto digit = cursor.digits(1);
      nanos += *digit * scale;
      scale /= 10;
    }
  }

  std::int64_t offset_seconds = 0;
  if (!cursor.accept_any("Zz")) {
    const bool plus = cursor.accept('+');
    if (!plus && !cursor.accept('-')) return std::nullopt;
    const auto offset_hour = cursor.digits(2);
    if (!offset_hour || *offset_hour > 23 || !cursor.accept(':')) return std::nullopt;
    const auto offset_minute = cursor.digits(2);
    if (!offset_minute || *offset_minute > 59) return std::nullopt;
    // "+02:00" gives 7200, which is subtracted below: 10:20:30 at that offset is 08:20:30 UTC.
    offset_seconds = (*offset_hour * 3600 + *offset_minute * 60) * (plus ? 1 : -1);
  }
  if (!cursor.at_end()) return std::nullopt;

  const bool leap_second = *second == 60;
  std::int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 +
                         (leap_second ? 59 : *second) - offset_seconds;
  // ":60.5" becomes second 59 with 1,500,000,000 ns, which sorts after the rest of :59 and before
  // the next second.
  if (leap_second) nanos += 1'000'000'000;
  return Instant{seconds, nanos};
}

}  // namespace kiv
