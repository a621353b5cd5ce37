#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace kiv {

// Whole milliseconds since 1970-01-01T00:00:00Z, remainder dropped; 0 before the epoch.
std::uint64_t system_time_to_unix_millis(std::chrono::system_clock::time_point time);
std::uint64_t system_time_to_unix_millis(std::filesystem::file_time_type time);

std::uint64_t unix_millis_now();

}  // namespace kiv
