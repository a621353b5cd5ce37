#pragma once

// Standard Base64 (RFC 4648, with padding).
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

std::string base64_encode(std::string_view bytes);

// None when the text is not canonical padded standard Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kiv
