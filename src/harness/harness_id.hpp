#pragma once

// Harness ids as JSON values; the rule itself is base's is_valid_harness_id.
#include "base/harness_id.hpp"
#include "base/json.hpp"

namespace kiv {

// The value as a JSON string when it is a string obeying the rule, else null.
Json harness_id_value(const Json& value);

}  // namespace kiv
