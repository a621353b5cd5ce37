/*
 * Decodes Base64 by collecting six bits per character and emitting a byte whenever eight are
 * available.
 */
#include "fakes/kiv_server/base64_text.hpp"

#include <stdexcept>

namespace kiv::testing {

std::string decode_base64(std::string_view text, std::string_view what) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == '\n' || c == '\r') continue;
    const auto digit = alphabet.find(c);
    if (digit == std::string_view::npos) throw std::invalid_argument(std::string(what) + " is not base64");
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    // For "TQ==" the digits 19 and 16 make 1232 in 12 bits; shifted right by 4 that is 77, 'M',
    // and the spare bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return bytes;
}

}  // namespace kiv::testing
