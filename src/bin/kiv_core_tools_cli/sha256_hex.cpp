/*
 * Hashes bytes with OpenSSL and spells the digest in hexadecimal; a failed digest throws
 * std::runtime_error rather than a Panic.
 */
#include "sha256_hex.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace kiv::tools_cli {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xAF becomes "af".
    hex.push_back(hex_digits[digest[i] >> 4]);
    hex.push_back(hex_digits[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace kiv::tools_cli
