#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json_value.hpp"

namespace kiv::tools_cli {

// Arrays and objects may nest this deep; the outermost one is level 1.
inline constexpr int kJsonNestingLimit = 127;

// Reads exactly one JSON document from UTF-8 text; only JSON white space may
// follow it. The error text is a description, " at line ", the line (from 1)
// and " column " with the byte column within that line.
std::expected<JsonValue, std::string> read_json(std::string_view text);

}  // namespace kiv::tools_cli
