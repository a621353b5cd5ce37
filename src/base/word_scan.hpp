#pragma once

// Scanning bytes eight at a time. Each test says exactly whether any of the eight bytes of
// a word matches; the caller then looks at that word byte by byte. Long texts (event
// blocks, JSON strings of megabytes) pass at several bytes per cycle instead of one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kiv {

inline constexpr std::size_t kWordBytes = 8;

namespace word_scan_detail {
inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = kOnes * 0x80;
}  // namespace word_scan_detail

inline std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Each test gives a mask that is nonzero exactly when a byte matches, so the masks of
// several words can be joined and tested with one branch.
inline std::uint64_t word_byte_mask(std::uint64_t word, char byte) {
  using namespace word_scan_detail;
  const std::uint64_t diff = word ^ (kOnes * static_cast<unsigned char>(byte));
  return (diff - kOnes) & ~diff & kHighBits;
}

// Bytes of `word` below `bound`, which is at most 0x80.
inline std::uint64_t word_below_mask(std::uint64_t word, unsigned char bound) {
  using namespace word_scan_detail;
  return (word - kOnes * bound) & ~word & kHighBits;
}

inline std::uint64_t word_non_ascii_mask(std::uint64_t word) { return word & word_scan_detail::kHighBits; }

// The first position at or after `from` where a word has a byte `mask` flags, or fewer
// than eight bytes are left; no byte before it needs a closer look. Four words are tested
// at once while they last.
template <class Mask>
std::size_t skip_plain_words(std::string_view bytes, std::size_t from, Mask mask) {
  while (bytes.size() - from >= 4 * kWordBytes) {
    const char* at = bytes.data() + from;
    if ((mask(load_word(at)) | mask(load_word(at + 8)) | mask(load_word(at + 16)) | mask(load_word(at + 24))) != 0) break;
    from += 4 * kWordBytes;
  }
  while (bytes.size() - from >= kWordBytes && mask(load_word(bytes.data() + from)) == 0) from += kWordBytes;
  return from;
}

}  // namespace kiv
