#pragma once

// Small rules on JSON values shared by several features: request bodies sent without
// null members, the empty profile text, and the length check of a tool call's scope.
#include "base/json.hpp"

namespace kiv {

// Removes every top-level member whose value is null; nested values are left alone.
void remove_null_fields(Json& object);

// {"text": ""}
Json empty_text_object();

// The "scope" argument of a tool call: missing (nullptr) is valid, any non-string is
// invalid, a string is invalid above 100 UTF-16 code units.
bool scope_is_invalid(const Json* scope);

}  // namespace kiv
