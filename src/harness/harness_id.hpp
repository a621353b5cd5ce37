#pragma once

// The harness id rule (base/harness_id.hpp) applied to JSON values of trace rows.
#include "base/harness_id.hpp"
#include "base/json.hpp"

namespace kiv {

// The value as a JSON string when it is a string obeying the rule, else null.
Json harness_id_value(const Json& value);

}  // namespace kiv
