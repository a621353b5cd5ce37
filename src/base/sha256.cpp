/*
 * Hashes a byte string in one OpenSSL call and renders bytes as hexadecimal; sha256_hex chains the
 * two, and a failing digest throws instead of returning a partial result.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace kiv {

Sha256Digest sha256_digest(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    // Only an exhausted or broken crypto library gets here.
    throw std::runtime_error("SHA-256 digest failed");
  }
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  const Sha256Digest digest = sha256_digest(bytes);
  return lowercase_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string lowercase_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Unsigned, so that bytes from 0x80 up give an index of 0 to 15 rather than a negative one;
    // 0xAF becomes "af".
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

}  // namespace kiv
