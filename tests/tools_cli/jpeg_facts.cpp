/*
 * Walks the header segments of a JPEG and collects facts about them, works out which quantization
 * tables a given quality should produce, and converts base64 both ways. The computed tables and
 * those read from a file are both in zigzag order, so they can be compared entry by entry. Reading
 * stops at the start of the scan, so pixel data is not decoded.
 */
#include "jpeg_facts.hpp"

#include <algorithm>

namespace kiv::testing {
namespace {

// Without the cast a byte such as 0xFF would come out negative where char is signed.
int byte_at(const std::string& bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }
// Big-endian, as JPEG stores it: 01 2C is 300. The caller has to make sure that both bytes exist.
int word_at(const std::string& bytes, std::size_t at) { return byte_at(bytes, at) << 8 | byte_at(bytes, at + 1); }

// Tables K.1 and K.2 in natural (row) order.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry i is the row-order position of the i-th zigzag value: entry 2 is 8, the first cell of the
// second row.
constexpr std::array<int, 64> kZigZag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

}  // namespace

// Uses the scaling known from libjpeg. Quality 82 gives a scale of 36, so the first luminance
// entry is (16 x 36 + 50) / 100 = 6. Quality 100 gives scale 0, and the clamp raises every entry
// to 1. Quality must be above 0 because it is a divisor.
std::array<int, 64> scaled_example_table(bool chrominance, int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  const auto& base = chrominance ? kChrominance : kLuminance;
  std::array<int, 64> table{};
  for (int i = 0; i < 64; ++i) table[i] = std::clamp((base[kZigZag[i]] * scale + 50) / 100, 1, 255);
  return table;
}

// Returns nothing when the start marker is missing, a segment runs past the end, or the data ends
// before a scan begins.
std::optional<JpegFacts> read_jpeg_facts(const std::string& bytes) {
  if (bytes.size() < 4 || byte_at(bytes, 0) != 0xFF || byte_at(bytes, 1) != 0xD8) return std::nullopt;
  JpegFacts facts;
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (byte_at(bytes, at) != 0xFF) return std::nullopt;
    const int marker = byte_at(bytes, at + 1);
    // The stored length counts its own two bytes but not the marker, hence the "- 2" wherever the
    // segment's end is worked out.
    const int length = word_at(bytes, at + 2);
    const std::size_t body = at + 4;
    if (body + length - 2 > bytes.size()) return std::nullopt;
    if (marker == 0xE0 && bytes.compare(body, 5, std::string("JFIF\0", 5)) == 0) {
      facts.jfif_major = byte_at(bytes, body + 5);
      facts.jfif_minor = byte_at(bytes, body + 6);
      facts.density_unit = byte_at(bytes, body + 7);
      facts.x_density = word_at(bytes, body + 8);
      facts.y_density = word_at(bytes, body + 10);
      facts.thumbnail_pixels = byte_at(bytes, body + 12) * byte_at(bytes, body + 13);
    } else if (marker == 0xE1 || marker == 0xE2) {
      facts.has_exif_or_icc = true;
    } else if (marker == 0xDB) {
      // One segment can hold several tables, each read as an id byte and 64 one-byte values, so
      // 130 bytes of content give two.
      for (std::size_t p = body; p + 65 <= body + length - 2; p += 65) {
        std::array<int, 64> table{};
        for (int i = 0; i < 64; ++i) table[i] = byte_at(bytes, p + 1 + i);
        facts.quant_tables.push_back(table);
      }
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // The markers left out above, C4, C8 and CC, lie in the same range but are not frame
      // headers.
      facts.baseline = marker == 0xC0;
      facts.precision = byte_at(bytes, body);
      facts.height = word_at(bytes, body + 1);
      facts.width = word_at(bytes, body + 3);
      const int components = byte_at(bytes, body + 5);
      // Each component takes three bytes: id, sampling, table number. The + 1 picks the sampling
      // byte, where 0x22 means 2 x 2.
      for (int c = 0; c < components; ++c) facts.sampling.push_back(byte_at(bytes, body + 6 + 3 * c + 1));
    } else if (marker == 0xDA) {
      // Compressed data follows the scan header and cannot be walked as segments.
      return facts;
    }
    at = body + length - 2;
  }
  return std::nullopt;
}

std::string decode_base64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    // Collects six bits per character and gives out a byte once eight are there. "TWE=" yields "M"
    // after the W and "a" after the E; the two bits left over are dropped.
    value = (value << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return bytes;
}

std::string encode_base64(const std::string& bytes) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    unsigned group = 0;
    for (std::size_t k = 0; k < 3; ++k) group = (group << 8) | (k < left ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // A group of n bytes gives n + 1 characters and is filled up with "=": "Ma" becomes "TWE=".
    for (std::size_t k = 0; k < 4; ++k) text.push_back(k <= left ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
  }
  return text;
}

}  // namespace kiv::testing
