#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of the whole byte string.
Sha256Digest sha256_digest(std::string_view bytes);

// The digest as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

std::string lowercase_hex(std::string_view bytes);

}  // namespace kiv
