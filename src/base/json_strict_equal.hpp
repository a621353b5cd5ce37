#pragma once

#include "base/json.hpp"

namespace kiv {

// JSON equality where an integer never equals a fraction (1 and 1.0 differ), while a
// signed and an unsigned integer of the same value are equal. Objects compare by
// member names and values, arrays element by element.
bool json_strict_equal(const Json& left, const Json& right);

}  // namespace kiv
