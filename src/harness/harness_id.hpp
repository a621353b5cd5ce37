#pragma once

// The harness id rule: 1 to 200 bytes, each an ASCII letter, an ASCII digit, "-" or "_".
// Session, run, message, request and control ids that cross the sidecar line obey it.
#include <string_view>

#include "base/json.hpp"

namespace kiv {

bool is_valid_harness_id(std::string_view text);

// The value as a JSON string when it is a string obeying the rule, else null.
Json harness_id_value(const Json& value);

}  // namespace kiv
