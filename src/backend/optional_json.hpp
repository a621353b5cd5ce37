#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"

namespace kiv {

// A request's optional text as the value of a free JSON object: the text, or null.
inline Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace kiv
