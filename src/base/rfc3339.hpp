#pragma once

// RFC 3339 date-times: YYYY-MM-DD("T"|"t"|" ")hh:mm:ss[.fraction](Z|z|±hh:mm).
#include <expected>
#include <string>
#include <string_view>

namespace kiv {

struct Rfc3339Time {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string fraction;  // the digits after ".", as written; empty when none
  int offset_seconds = 0;  // east of UTC
};

// The parts of the text, or why it is none ("the day is out of range", ...).
std::expected<Rfc3339Time, std::string> parse_rfc3339(std::string_view text);

}  // namespace kiv
