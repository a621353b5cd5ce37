/*
 * Turns clock readings into unsigned Unix milliseconds; the file time overload and the current
 * time both go through the system_clock overload, so one place clamps and rounds.
 */
#include "base/time.hpp"

namespace kiv {

std::uint64_t system_time_to_unix_millis(std::chrono::system_clock::time_point time) {
  // Truncation toward zero drops the remainder; anything before the epoch is 0.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

// File times count from the file clock's own epoch, hence the conversion to system time first.
std::uint64_t system_time_to_unix_millis(std::filesystem::file_time_type time) {
  return system_time_to_unix_millis(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(time)));
}

std::uint64_t unix_millis_now() { return system_time_to_unix_millis(std::chrono::system_clock::now()); }

}  // namespace kiv
