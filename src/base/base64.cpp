/*
 * Turns bytes into Base64 text and back through a 32-bit group that holds three bytes, or four
 * digits of six bits. One alphabet string serves both directions: encoding indexes it, decoding
 * looks digits up in a table built from it at compile time.
 */
#include "base/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kiv {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot collide with a digit's value, which is at most 63.
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t chunk = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      // Bytes missing from the last chunk shift in as zeros, which keeps the digits in place and
      // the spare bits zero, as base64_decode demands.
      group = (group << 8) | (j < chunk ? static_cast<std::uint8_t>(bytes[i + j]) : 0);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // A chunk of n bytes fills n + 1 digits: "M" (0x4D) makes the group 0x4D0000, digits 19 and
      // 16, so "TQ==".
      text.push_back(j <= chunk ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
  }
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Counts at most two "=" at the end; one anywhere else is looked up as a digit and refused.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;

  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  const std::size_t digits = text.size() - padding;
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const std::uint8_t value = kDecodeTable[static_cast<std::uint8_t>(text[i])];
    if (value == kNotInAlphabet) return std::nullopt;
    group = (group << 6) | value;
    if (i % 4 == 3) {
      bytes.push_back(static_cast<char>(group >> 16));
      bytes.push_back(static_cast<char>(group >> 8));
      bytes.push_back(static_cast<char>(group));
      group = 0;
    }
  }
  // The last group: 2 or 3 digits carry 1 or 2 bytes, and the bits past them must be
  // zero, so every byte string has exactly one accepted text.
  if (padding == 2) {
    // Two digits hold 12 bits: "TQ==" leaves 0x4D0 and yields 0x4D, while "TR==" leaves 0x4D1 and
    // is refused.
    if ((group & 0x0F) != 0) return std::nullopt;
    bytes.push_back(static_cast<char>(group >> 4));
  } else if (padding == 1) {
    if ((group & 0x03) != 0) return std::nullopt;
    bytes.push_back(static_cast<char>(group >> 10));
    bytes.push_back(static_cast<char>(group >> 2));
  }
  return bytes;
}

}  // namespace kiv
