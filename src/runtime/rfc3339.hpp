#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kiv {

// A point in time as seconds since the Unix epoch plus nanoseconds, independent of the
// UTC offset it was written with.
struct Instant {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  auto operator<=>(const Instant&) const = default;
};

// Parses an RFC 3339 date-time ("2024-05-01T10:20:30.5+02:00"); none when the text is
// not one. A leap second (":60") counts as the last nanosecond run of ":59".
std::optional<Instant> parse_rfc3339(std::string_view text);

}  // namespace kiv
