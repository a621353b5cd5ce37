#pragma once

#include <string>

#include "json_value.hpp"

namespace kiv::tools_cli {

// Compact JSON text: no white space between tokens, object keys in byte order,
// control bytes escaped, every other byte (non-ASCII included) unchanged.
std::string write_json(const JsonValue& value);

}  // namespace kiv::tools_cli
