#pragma once

// The store's JSON text: compact, object members in ascending byte order of their keys
// at every depth, so equal values always give equal text.
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

std::expected<std::string, std::string> to_json_text(const Json& value);

std::expected<Json, std::string> parse_json_text(std::string_view text);

// The member of an object, or null when the value is no object or lacks it.
const Json& member_or_null(const Json& value, std::string_view key);

// The lower-case hexadecimal SHA-256 of a stored text: the key of recovery rows.
std::string recovery_hash(std::string_view text);

}  // namespace kiv
