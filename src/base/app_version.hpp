#pragma once

#include <string_view>

namespace kiv {

// The program's own version: sent to the backend, stamped into the builtin files and
// reported as the current version of update checks.
inline constexpr std::string_view kAppVersion = "0.10.0";

}  // namespace kiv
