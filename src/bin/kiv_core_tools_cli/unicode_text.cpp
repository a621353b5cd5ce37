/*
 * Checks, repairs, trims, splits, cuts and lower-cases UTF-8 text held as bytes. lead_rule and
 * valid_prefix hold the encoding rules; validation, lossy conversion and trimming all step through
 * the text by them, so a change there reaches all three. Counting and truncating skip those checks
 * and merely look for bytes that are not continuation bytes, so their numbers are scalar values
 * only for valid input. Lower-casing is left to ICU.
 */
#include "unicode_text.hpp"

#include <unicode/ucasemap.h>

#include <memory>

namespace kiv::tools_cli {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Does no checking, so `length` must come from utf8_sequence_length and not be 0. The payload bits
// are joined from the top: E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    case 3: return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    default:
      return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
             (byte(3) & 0x3Fu);
  }
}

// Number of bytes a valid sequence may continue with after its lead byte, the
// range allowed for the second byte (which rules out overlong forms and
// surrogates), or -1 for a byte that cannot lead.
struct LeadRule {
  int continuation_bytes;
  unsigned char second_min;
  unsigned char second_max;
};

LeadRule lead_rule(unsigned char lead) {
  if (lead < 0x80) return {0, 0, 0};
  // C0 and C1 could only start overlong forms, so they fall through to the refusal at the end, as
  // do the continuation bytes and everything above F4.
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  // A second byte below A0 would encode a value under U+0800, which has a shorter form.
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  // The limit 9F stops at U+D7FF, just before the surrogates. This test must stay ahead of the E1
  // to EF range, which also contains ED.
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  // The limit 8F keeps the value at or below U+10FFFF.
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {-1, 0, 0};
}

// Length of the valid prefix of a sequence at `at` (how many bytes belong to
// it before it breaks), and whether it is complete.
std::size_t valid_prefix(std::string_view bytes, std::size_t at, bool& complete) {
  const LeadRule rule = lead_rule(static_cast<unsigned char>(bytes[at]));
  complete = false;
  if (rule.continuation_bytes < 0) return 0;
  std::size_t taken = 1;
  for (int i = 1; i <= rule.continuation_bytes; ++i) {
    // The text ends inside the sequence; what was there still counts as one broken piece.
    if (at + i >= bytes.size()) return taken;
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    // Just the second byte has a range that depends on the lead byte.
    const bool fits = i == 1 ? next >= rule.second_min && next <= rule.second_max : is_continuation(next);
    if (!fits) return taken;
    ++taken;
  }
  complete = true;
  return taken;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  bool complete = false;
  const std::size_t taken = valid_prefix(bytes, at, complete);
  return complete ? taken : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    bool complete = false;
    const std::size_t taken = valid_prefix(bytes, at, complete);
    if (complete) {
      text.append(bytes.substr(at, taken));
      at += taken;
    } else {
      text.append("\xEF\xBF\xBD");
      // A broken prefix is skipped as a whole: E2 82 41 gives one U+FFFD and then "A". A byte that
      // cannot lead has a prefix of 0, so one byte is stepped over to keep the loop moving.
      at += taken == 0 ? 1 : taken;
    }
  }
  return text;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8_sequence_length(text, at);
    // An invalid byte is not white space and ends the trimming.
    if (length == 0 || !is_white_space(decode_at(text, at, length))) break;
    at += length;
  }
  return text.substr(at);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  // Scans forward and remembers where the last character that is not white space ended, since
  // white space may be several bytes long. For "a b " the end moves to 1, then 3, and the last
  // blank leaves it there.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence_length(text, at);
    const std::size_t step = length == 0 ? 1 : length;
    if (length == 0 || !is_white_space(decode_at(text, at, length))) end = at + step;
    at += step;
  }
  return text.substr(0, end);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    std::string_view line = text.substr(start, end - start);
    // A carriage return goes only together with its line feed: "a\r\nb\r" gives "a" and "b\r".
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return lines;
}

std::uint64_t count_chars(std::string_view text) {
  std::uint64_t count = 0;
  for (const char byte : text) {
    if (!is_continuation(static_cast<unsigned char>(byte))) ++count;
  }
  return count;
}

std::string truncate_chars(std::string_view text, std::uint64_t limit) {
  if (count_chars(text) <= limit) return std::string(text);
  std::string cut;
  // The limit is below the character count here, so this reserves less than the size of the text.
  cut.reserve(limit);
  std::uint64_t kept = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    if (!is_continuation(static_cast<unsigned char>(text[end]))) {
      // Stops at the first byte of the character after the limit, so none is split: "aéb" with
      // limit 2 is cut at byte 3, after both bytes of "é".
      if (kept == limit) break;
      ++kept;
    }
  }
  cut.append(text.substr(0, end));
  return cut;
}

// Falls back to the unchanged text when ICU reports an error, so callers get a string in every
// case and cannot tell the two apart.
std::string unicode_lowercase(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rules.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                            &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // Some characters take more bytes in lower case, hence the spare room. If it is still too small,
  // ICU reports the length it needs and the second attempt uses exactly that.
  std::string lowered(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions do nothing when the status they are given already holds an error, so the
    // overflow of the first attempt must be cleared.
    status = U_ZERO_ERROR;
    const int32_t length =
        ucasemap_utf8ToLower(map.get(), lowered.data(), static_cast<int32_t>(lowered.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    lowered.resize(static_cast<std::size_t>(length));
    return lowered;
  }
  return std::string(text);
}

}  // namespace kiv::tools_cli
