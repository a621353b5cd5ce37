#pragma once

// Bytes a JSON script carries as Base64 text, for replies that are not text.
#include <string>
#include <string_view>

namespace kiv::testing {

// The decoded bytes; throws std::invalid_argument naming `what` for a character outside the
// Base64 alphabet.
std::string decode_base64(std::string_view text, std::string_view what);

}  // namespace kiv::testing
