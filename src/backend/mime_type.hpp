#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kiv {

// Reads a MIME type text: type "/" subtype, each an HTTP token, then parameters
// "; name=value" with a token or quoted-string value. Gives a description of the first
// fault.
std::expected<void, std::string> check_mime_type(std::string_view text);

}  // namespace kiv
