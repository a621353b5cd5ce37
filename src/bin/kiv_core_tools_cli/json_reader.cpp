/*
 * Parses JSON text into a JsonValue in one pass from left to right, with one byte of lookahead.
 * parse_value chooses a method by the first byte of a value, and arrays and objects call back into
 * it for their contents. All methods share index_, the position of the next unread byte, and each
 * leaves it just past what it consumed. Failures are thrown as ParseError with the position
 * already in the text, and read_json turns them into the error result, so no method in between has
 * to pass errors on.
 */
#include "json_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace kiv::tools_cli {
namespace {

// Error descriptions, as callers of the program match them.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Thrown by fail_at_index and caught in read_json; it does not leave this unit.
struct ParseError {
  std::string text;
};

// 10^0 to 10^308, the powers of ten that a double can hold as finite values. The table is built
// once, on first use, and from_parts relies on its size to tell whether a single step is enough.
const std::array<double, 309>& powers_of_ten() {
  static const std::array<double, 309> table = [] {
    std::array<double, 309> powers{};
    for (int i = 0; i < 309; ++i) powers[static_cast<std::size_t>(i)] = std::stod("1e" + std::to_string(i));
    return powers;
  }();
  return table;
}

// A recursive-descent reader over the bytes. Errors carry the position either
// of the last byte read ("at") or of the byte about to be read ("ahead").
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  JsonValue document() {
    JsonValue value = parse_value();
    if (skip_white_space()) fail_ahead(kTrailingCharacters);
    return value;
  }

 private:
  std::optional<unsigned char> peek() const {
    if (index_ >= text_.size()) return std::nullopt;
    return static_cast<unsigned char>(text_[index_]);
  }
  // Returns 0 at the end of the input. A real zero byte looks the same, which suits the number
  // methods: neither is a digit, a point or an exponent letter, so both simply end the number.
  unsigned char peek_or_null() const { return peek().value_or(0); }
  std::optional<unsigned char> next() {
    auto byte = peek();
    if (byte) ++index_;
    return byte;
  }
  void eat() { ++index_; }

  // Skips JSON white space and tells whether a byte follows.
  bool skip_white_space() {
    while (auto byte = peek()) {
      if (*byte != ' ' && *byte != '\n' && *byte != '\t' && *byte != '\r') return true;
      eat();
    }
    return false;
  }

  [[noreturn]] void fail_at_index(std::string_view description, std::size_t at) const {
    const std::string_view before = text_.substr(0, at);
    const std::size_t last_feed = before.rfind('\n');
    const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
    std::size_t line = 1;
    for (std::size_t i = 0; i < line_start; ++i) {
      if (text_[i] == '\n') ++line;
    }
    throw ParseError{std::string(description) + " at line " + std::to_string(line) + " column " +
                     std::to_string(at - line_start)};
  }
  [[noreturn]] void fail_at(std::string_view description) const { fail_at_index(description, index_); }
  [[noreturn]] void fail_ahead(std::string_view description) const {
    // Counts the unread byte as if it had been read. At the end of the input there is none, so the
    // position stays at the text's length.
    fail_at_index(description, std::min(text_.size(), index_ + 1));
  }

  JsonValue parse_value() {
    // At the end of the input this reports a missing value, and it also guarantees that the peek
    // below holds a byte.
    if (!skip_white_space()) fail_ahead(kEofValue);
    const unsigned char byte = *peek();
    switch (byte) {
      case 'n': eat(); parse_ident("ull"); return nullptr;
      case 't': eat(); parse_ident("rue"); return true;
      case 'f': eat(); parse_ident("alse"); return false;
      case '-': eat(); return parse_integer(false);
      case '"': eat(); return parse_string();
      case '[': return nested([this] { return parse_array(); });
      case '{': return nested([this] { return parse_object(); });
      default:
        if (byte >= '0' && byte <= '9') return parse_integer(true);
        fail_ahead(kExpectedValue);
    }
  }

  template <typename Body>
  JsonValue nested(Body body) {
    // The counter starts at the limit plus one, so level 127 brings it down to 1 and passes, while
    // level 128 reaches 0 and fails. The check comes before the bracket is eaten, so the error
    // points at that bracket. A throw from body leaves the counter lowered, which does no harm
    // because the reader is then abandoned.
    if (--remaining_depth_ == 0) fail_ahead(kRecursionLimit);
    eat();
    JsonValue value = body();
    ++remaining_depth_;
    return value;
  }

  void parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      // The byte is consumed before it is compared, so the error column includes the one that did
      // not match.
      const auto byte = next();
      if (!byte) fail_at(kEofValue);
      if (*byte != static_cast<unsigned char>(expected)) fail_at(kExpectedIdent);
    }
  }

  JsonValue parse_array() {
    JsonValue::Array items;
    bool first = true;
    while (true) {
      if (!skip_white_space()) fail_ahead(kEofList);
      const unsigned char byte = *peek();
      if (byte == ']') break;
      // No comma is looked for before the first item. In "[,1]" the comma therefore goes to
      // parse_value, which reports an expected value.
      if (first) {
        first = false;
      } else if (byte == ',') {
        eat();
        if (!skip_white_space()) fail_ahead(kEofValue);
        if (*peek() == ']') fail_ahead(kTrailingComma);
      } else {
        fail_ahead(kExpectedListCommaOrEnd);
      }
      items.push_back(parse_value());
    }
    eat();
    return items;
  }

  JsonValue parse_object() {
    JsonValue::Object members;
    bool first = true;
    while (true) {
      if (!skip_white_space()) fail_ahead(kEofObject);
      unsigned char byte = *peek();
      if (byte == '}') break;
      // A comma directly after the opening brace does not match here. It falls to the branch for
      // the first member and is then refused below as a key that is not a string.
      if (byte == ',' && !first) {
        eat();
        if (!skip_white_space()) fail_ahead(kEofValue);
        byte = *peek();
      } else if (first) {
        first = false;
      } else {
        fail_ahead(kExpectedObjectCommaOrEnd);
      }
      // Only reachable after a comma, since a closing brace at the top of the loop has already
      // ended the object.
      if (byte == '}') fail_ahead(kTrailingComma);
      if (byte != '"') fail_ahead(kKeyMustBeString);
      eat();
      std::string key = parse_string();
      if (!skip_white_space()) fail_ahead(kEofObject);
      if (*peek() != ':') fail_ahead(kExpectedColon);
      eat();
      // A repeated key replaces the earlier member, so the last one in the text wins.
      members.insert_or_assign(std::move(key), parse_value());
    }
    eat();
    return members;
  }

  std::string parse_string() {
    std::string out;
    while (true) {
      // Copies each run of plain bytes in one append and stops only at a quote, a backslash or a
      // control byte. Bytes from 0x80 up are copied unchanged.
      const std::size_t start = index_;
      while (index_ < text_.size()) {
        const auto byte = static_cast<unsigned char>(text_[index_]);
        if (byte == '"' || byte == '\\' || byte < 0x20) break;
        ++index_;
      }
      out.append(text_.substr(start, index_ - start));
      if (index_ == text_.size()) fail_at(kEofString);
      const auto byte = static_cast<unsigned char>(text_[index_]);
      // Consumed before it is judged, so a control character error counts the offending byte in
      // its column.
      ++index_;
      if (byte == '"') return out;
      if (byte != '\\') fail_at(kControlCharacter);
      parse_escape(out);
    }
  }

  void parse_escape(std::string& out) {
    const auto byte = next();
    if (!byte) fail_at(kEofString);
    switch (*byte) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': parse_unicode_escape(out); break;
      default: fail_at(kInvalidEscape);
    }
  }

  // Reads four hex digits in either case. All four bytes are consumed before a bad digit is
  // reported, so the column is the same whichever digit was wrong. With fewer than four bytes
  // left, the position moves to the end of the text and the string counts as unfinished.
  std::uint32_t hex_escape() {
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      fail_at(kEofString);
    }
    std::uint32_t value = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[index_ + static_cast<std::size_t>(i)];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) valid = false;
      value = (value << 4) | static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
    }
    index_ += 4;
    if (!valid) fail_at(kInvalidEscape);
    return value;
  }

  unsigned char peek_or_eof_in_string() {
    const auto byte = peek();
    if (!byte) fail_at(kEofString);
    return *byte;
  }

  void parse_unicode_escape(std::string& out) {
    const std::uint32_t first = hex_escape();
    if (first >= 0xDC00 && first <= 0xDFFF) fail_at(kLoneLeadingSurrogate);
    if (first < 0xD800 || first > 0xDBFF) {
      append_code_point(out, first);
      return;
    }
    for (const char expected : {'\\', 'u'}) {
      if (peek_or_eof_in_string() != static_cast<unsigned char>(expected)) {
        // Steps over the unexpected byte so that the column includes it.
        eat();
        fail_at(kUnexpectedEndOfHexEscape);
      }
      eat();
    }
    const std::uint32_t second = hex_escape();
    if (second < 0xDC00 || second > 0xDFFF) fail_at(kLoneLeadingSurrogate);
    append_code_point(out, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
  }

  // Encodes as UTF-8 with one to four bytes; 0xE9 becomes 0xC3 0xA9. parse_unicode_escape has
  // already refused or joined surrogates, so the three-byte branch does not receive one.
  static void append_code_point(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  // Numbers: whole numbers stay 64-bit integers while they fit; anything else
  // becomes a double, and a magnitude beyond the double range is an error.
  static bool would_overflow(std::uint64_t value, std::uint64_t digit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Tells whether value * 10 + digit would exceed 18446744073709551615 without computing it.
    // With value 1844674407370955161 a digit up to 5 still fits and 6 does not.
    return value >= max / 10 && (value > max / 10 || digit > max % 10);
  }

  JsonValue parse_integer(bool positive) {
    const auto first = next();
    if (!first) fail_at(kEofValue);
    // A leading zero must stand alone: "0" and "0.5" are accepted, "01" is not.
    if (*first == '0') {
      const unsigned char following = peek_or_null();
      if (following >= '0' && following <= '9') fail_ahead(kInvalidNumber);
      return parse_number(positive, 0);
    }
    if (*first < '1' || *first > '9') fail_at(kInvalidNumber);
    std::uint64_t significand = *first - '0';
    while (true) {
      const unsigned char byte = peek_or_null();
      if (byte < '0' || byte > '9') return parse_number(positive, significand);
      const std::uint64_t digit = byte - '0';
      // The digit that does not fit is left unread, so parse_long_integer counts it in its
      // exponent.
      if (would_overflow(significand, digit)) return parse_long_integer(positive, significand);
      eat();
      significand = significand * 10 + digit;
    }
  }

  JsonValue parse_number(bool positive, std::uint64_t significand) {
    const unsigned char byte = peek_or_null();
    if (byte == '.') return parse_decimal(positive, significand, 0);
    if (byte == 'e' || byte == 'E') return parse_exponent(positive, significand, 0);
    if (positive) return significand;
    // Negation wraps in unsigned arithmetic, and the sign of the result shows whether it fits.
    // 9223372036854775808 becomes the smallest int64 and stays an integer, while
    // 9223372036854775809 wraps to a positive number and becomes a double. Zero also takes the
    // double path, which keeps "-0" as -0.0.
    const auto negated = static_cast<std::int64_t>(0 - significand);
    if (negated >= 0) return -static_cast<double>(significand);
    return negated;
  }

  // Digits beyond 64 bits are not stored, only counted as powers of ten. 18446744073709551616 is
  // passed on as 1844674407370955161 with exponent 1.
  double parse_long_integer(bool positive, std::uint64_t significand) {
    int exponent = 0;
    while (true) {
      const unsigned char byte = peek_or_null();
      if (byte >= '0' && byte <= '9') {
        eat();
        ++exponent;
      } else if (byte == '.') {
        return parse_decimal(positive, significand, exponent);
      } else if (byte == 'e' || byte == 'E') {
        return parse_exponent(positive, significand, exponent);
      } else {
        return from_parts(positive, significand, exponent);
      }
    }
  }

  double parse_decimal(bool positive, std::uint64_t significand, int exponent_before_point) {
    eat();
    int exponent_after_point = 0;
    while (true) {
      const unsigned char byte = peek_or_null();
      if (byte < '0' || byte > '9') break;
      const std::uint64_t digit = byte - '0';
      // Further fraction digits are skipped without touching the exponent, since dropping them
      // changes only the tail of the significand.
      if (would_overflow(significand, digit)) {
        while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
        return finish_decimal(positive, significand, exponent_before_point + exponent_after_point);
      }
      eat();
      significand = significand * 10 + digit;
      // Each stored fraction digit lowers the exponent by one, so "12.5" becomes 125 with exponent
      // -1.
      --exponent_after_point;
    }
    // At least one digit must follow the point. The early return above needs no such check because
    // it is reached only on a digit.
    if (exponent_after_point == 0) {
      if (peek()) fail_ahead(kInvalidNumber);
      fail_ahead(kEofValue);
    }
    return finish_decimal(positive, significand, exponent_before_point + exponent_after_point);
  }

  double finish_decimal(bool positive, std::uint64_t significand, int exponent) {
    const unsigned char byte = peek_or_null();
    if (byte == 'e' || byte == 'E') return parse_exponent(positive, significand, exponent);
    return from_parts(positive, significand, exponent);
  }

  double parse_exponent(bool positive, std::uint64_t significand, int starting_exponent) {
    eat();
    bool positive_exponent = true;
    if (peek_or_null() == '+') {
      eat();
    } else if (peek_or_null() == '-') {
      eat();
      positive_exponent = false;
    }
    // One digit is required after the optional sign, so "1e" and "1e+" fail.
    const auto first = next();
    if (!first) fail_at(kEofValue);
    if (*first < '0' || *first > '9') fail_at(kInvalidNumber);
    std::int32_t exponent = *first - '0';
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
      const std::int32_t digit = peek_or_null() - '0';
      eat();
      constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
      // The exponent no longer fits 32 bits. That is out of range only for a nonzero significand
      // with a positive exponent; otherwise the result is zero with its sign kept, and the
      // remaining digits are consumed so that reading resumes after the number.
      if (exponent >= max / 10 && (exponent > max / 10 || digit > max % 10)) {
        if (significand != 0 && positive_exponent) fail_at(kNumberOutOfRange);
        while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
        return positive ? 0.0 : -0.0;
      }
      exponent = exponent * 10 + digit;
    }
    // Added in 64 bits because the two parts together can pass the 32-bit range, then clamped. A
    // clamped exponent still leads from_parts to zero or to a range error.
    const std::int64_t combined = positive_exponent
                                      ? static_cast<std::int64_t>(starting_exponent) + exponent
                                      : static_cast<std::int64_t>(starting_exponent) - exponent;
    const auto saturated = static_cast<int>(std::clamp<std::int64_t>(
        combined, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    return from_parts(positive, significand, saturated);
  }

  // Scales the significand by a power of ten, multiplying or dividing by a table entry of the
  // exponent's size. An exponent below -308 is taken in steps: 5 with exponent -320 is divided by
  // 1e308, and the remaining -12 by 1e12.
  double from_parts(bool positive, std::uint64_t significand, int exponent) {
    double value = static_cast<double>(significand);
    const auto& powers = powers_of_ten();
    while (true) {
      const std::int64_t magnitude = exponent < 0 ? -static_cast<std::int64_t>(exponent) : exponent;
      if (magnitude < static_cast<std::int64_t>(powers.size())) {
        const double power = powers[static_cast<std::size_t>(magnitude)];
        if (exponent >= 0) {
          value *= power;
          if (std::isinf(value)) fail_at(kNumberOutOfRange);
        } else {
          value /= power;
        }
        break;
      }
      // Zero stays zero at any exponent, so "0e400" is valid. This also ends the loop soon after
      // underflow, where an exponent near -2000000000 would otherwise take millions of steps.
      if (value == 0.0) break;
      // A nonzero value is at least 1 here, so 10^309 or more cannot fit a double.
      if (exponent >= 0) fail_at(kNumberOutOfRange);
      value /= 1e308;
      exponent += 308;
    }
    return positive ? value : -value;
  }

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kJsonNestingLimit + 1;
};

}  // namespace

std::expected<JsonValue, std::string> read_json(std::string_view text) {
  try {
    return Reader(text).document();
  } catch (ParseError& error) {
    return std::unexpected(std::move(error.text));
  }
}

}  // namespace kiv::tools_cli
