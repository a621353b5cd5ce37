#pragma once

// An error text as the failed result of an operation whose errors are texts.
#include <expected>
#include <string>
#include <string_view>

namespace kiv {

inline std::unexpected<std::string> error_result(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace kiv
