/*
 * Both public encoders share one byte-wise routine, so a "/" inside a path segment becomes "%2F"
 * and cannot split the path.
 */
#include "backend/percent_encode.hpp"

namespace kiv {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  // The bytes must be unsigned: a negative char would index outside kHex. The UTF-8 bytes C3 A9
  // become "%C3%A9".
  for (const unsigned char c : text) {
    if (is_unreserved(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

}  // namespace

std::string encode_query_value(std::string_view text) { return percent_encode(text); }

std::string encode_path_segment(std::string_view text) { return percent_encode(text); }

}  // namespace kiv
