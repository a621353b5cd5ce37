#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kiv {

// A fixed error text of the store as an error result.
inline std::unexpected<std::string> store_error(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace kiv
