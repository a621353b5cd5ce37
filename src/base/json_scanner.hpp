#pragma once

// Our own reader of JSON text, for speed on the common case: strings are found by scanning
// their bytes eight at a time and copied once into a buffer of their exact size, where the
// library's lexer appends each character to a growing buffer (a text of megabytes then
// costs many reallocations and several passes over fresh memory).
//
// It accepts only what the library's parser accepts and builds the same values (integers,
// unsigned integers and floats as the library reads them). Whatever it declines — text that
// is not JSON, nesting past the builder's limit, a byte order mark, a number that does not
// read cleanly — is left to the library, which gives the verdict and its message.
#include <string_view>

#include "base/json_dom_builder.hpp"

namespace kiv {

// True when `text` is exactly one JSON value (white space around it allowed) and `builder`
// has built it; false when the text is declined, the builder then holding a partial value.
bool scan_json(std::string_view text, JsonDomBuilder& builder);

}  // namespace kiv
