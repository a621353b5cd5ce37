/*
 * Packs bytes into Base64 text three at a time: each group becomes four characters, and "=" fills
 * the places a short last group leaves.
 */
#include "base64.hpp"

#include <cstdint>

namespace kiv::tools_cli {

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    // Bytes fill the 24-bit group from the top and missing ones stay zero: "M" (0x4D) alone gives
    // indices 19 and 16, so "TQ==".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
    text.push_back(alphabet[(group >> 18) & 0x3F]);
    text.push_back(alphabet[(group >> 12) & 0x3F]);
    text.push_back(left > 1 ? alphabet[(group >> 6) & 0x3F] : '=');
    text.push_back(left > 2 ? alphabet[group & 0x3F] : '=');
  }
  return text;
}

}  // namespace kiv::tools_cli
