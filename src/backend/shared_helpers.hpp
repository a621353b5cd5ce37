#pragma once

// Small routines several parts of the core share.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/verbatim_path.hpp"

namespace kiv {

// The current time as YYYY-MM-DDThh:mm:ss.mmmZ (24 characters, UTC); a clock before 1970
// counts as 1970.
std::string utc_timestamp_now();

// Milliseconds since 1970 in that form; a time from the year 10000 on is written as
// 1970-01-01T00:00:00 with its milliseconds.
std::string utc_timestamp(std::uint64_t unix_millis);

}  // namespace kiv
