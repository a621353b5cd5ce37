#include "base/json_scanner.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "base/word_scan.hpp"

namespace kiv {
namespace {

// The bytes of `word` that need a closer look inside a string: a quote, a backslash, a
// control character or a byte of a multi-byte character.
std::uint64_t special_bytes(std::uint64_t word) {
  return word_byte_mask(word, '"') | word_byte_mask(word, '\\') | word_below_mask(word, 0x20) |
         word_non_ascii_mask(word);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of four hex digits at `at`; the caller has checked that four bytes are there.
std::optional<char32_t> hex_unit(const char* at) {
  std::uint16_t unit = 0;
  const auto read = std::from_chars(at, at + 4, unit, 16);
  if (read.ec != std::errc() || read.ptr != at + 4) return std::nullopt;
  return unit;
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text of a string's raw bytes whose escapes were checked while scanning.
std::string unescaped(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());  // escapes only ever shrink
  std::size_t run = 0;
  std::size_t at = 0;
  while ((at = raw.find('\\', at)) != std::string_view::npos) {
    text.append(raw.substr(run, at - run));
    const char kind = raw[at + 1];
    at += 2;
    switch (kind) {
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'u': {
        char32_t code_point = *hex_unit(raw.data() + at);
        at += 4;
        if (is_high_surrogate(code_point)) {
          const char32_t low = *hex_unit(raw.data() + at + 2);
          at += 6;
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(text, code_point);
        break;
      }
      default: text += kind; break;  // '"', '\\' or '/'
    }
    run = at;
  }
  text.append(raw.substr(run));
  return text;
}

class JsonScanner {
 public:
  JsonScanner(std::string_view text, JsonDomBuilder& builder)
      : at_(text.data()), end_(text.data() + text.size()), builder_(builder) {}

  bool run() {
    while (true) {
      bool opened = false;
      if (!value(opened)) return false;
      if (opened) continue;  // its first element or member value comes next
      switch (after_value()) {
        case Next::value: continue;
        case Next::end: return true;
        case Next::fail: return false;
      }
    }
  }

 private:
  enum class Next { value, end, fail };

  // One value; a non-empty container is left open (`opened`), its first key read.
  bool value(bool& opened) {
    skip_white_space();
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': return open(true, opened);
      case '[': return open(false, opened);
      case '"': {
        ++at_;
        auto text = string();
        return text && builder_.string(*text);
      }
      case 't': return literal("true") && builder_.boolean(true);
      case 'f': return literal("false") && builder_.boolean(false);
      case 'n': return literal("null") && builder_.null();
      default: return number();
    }
  }

  // After a value: closes the containers that end here, then says whether another value
  // follows (its key read when it is a member) or the text ends.
  Next after_value() {
    while (true) {
      skip_white_space();
      if (containers_.empty()) return at_ == end_ ? Next::end : Next::fail;
      if (at_ == end_) return Next::fail;
      const bool in_object = containers_.back();
      const char c = *at_++;
      if (c == ',') return !in_object || member_key() ? Next::value : Next::fail;
      if (c != (in_object ? '}' : ']')) return Next::fail;
      containers_.pop_back();
      end_container(in_object);
    }
  }

  // A container at its opening bracket. A non-empty one is left open (`opened`), an
  // object's first key read.
  bool open(bool object, bool& opened) {
    ++at_;
    if (!(object ? builder_.start_object(kUnknownSize) : builder_.start_array(kUnknownSize))) return false;
    if (closes(object ? '}' : ']')) return end_container(object);
    containers_.push_back(object);
    opened = true;
    return !object || member_key();
  }

  bool end_container(bool object) { return object ? builder_.end_object() : builder_.end_array(); }

  // An empty container's closing bracket, taken when it comes next.
  bool closes(char bracket) {
    skip_white_space();
    if (at_ == end_ || *at_ != bracket) return false;
    ++at_;
    return true;
  }

  bool member_key() {
    skip_white_space();
    if (at_ == end_ || *at_ != '"') return false;
    ++at_;
    auto key = string();
    if (!key || !builder_.key(*key)) return false;
    skip_white_space();
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    return true;
  }

  // The string whose opening quote was just passed; the closing quote is taken too.
  std::optional<std::string> string() {
    const char* const start = at_;
    bool escaped = false;
    while (true) {
      at_ += skip_plain_words(remaining(), 0, special_bytes);
      if (at_ == end_) return std::nullopt;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') break;
      if (byte == '\\') {
        if (!skip_escape()) return std::nullopt;
        escaped = true;
      } else if (byte < 0x20) {
        return std::nullopt;
      } else if (byte < 0x80) {
        ++at_;
      } else {
        const Utf8Char step = decode_utf8_char(remaining());
        if (!step.valid) return std::nullopt;
        at_ += step.length;
      }
    }
    const std::string_view raw(start, static_cast<std::size_t>(at_ - start));
    ++at_;
    return escaped ? unescaped(raw) : std::string(raw);
  }

  // An escape at a backslash: one of the eight single-letter ones, or \u with four hex
  // digits, a high surrogate followed by an escaped low one.
  bool skip_escape() {
    if (end_ - at_ < 2) return false;
    switch (at_[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        at_ += 2;
        return true;
      case 'u': {
        const auto unit = unicode_escape(at_);
        if (!unit || is_low_surrogate(*unit)) return false;
        at_ += 6;
        if (!is_high_surrogate(*unit)) return true;
        const auto low = unicode_escape(at_);
        if (!low || !is_low_surrogate(*low)) return false;
        at_ += 6;
        return true;
      }
      default:
        return false;
    }
  }

  // The unit of a \uXXXX escape at `at`.
  std::optional<char32_t> unicode_escape(const char* at) const {
    if (end_ - at < 6 || at[0] != '\\' || at[1] != 'u') return std::nullopt;
    return hex_unit(at + 2);
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  // A number as the library reads it: an integer without fraction or exponent that fits
  // 64 bits is a signed (with a minus) or unsigned integer, anything else a double.
  bool number() {
    const char* const start = at_;
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ == end_ || !is_digit(*at_)) return false;
    if (*at_++ != '0') skip_digits();
    bool integral = true;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (!skip_digits()) return false;
      integral = false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!skip_digits()) return false;
      integral = false;
    }
    if (integral && *start == '-') {
      Json::number_integer_t value;
      if (const auto read = std::from_chars(start, at_, value); read.ec == std::errc() && read.ptr == at_) {
        return builder_.number_integer(value);
      }
    } else if (integral) {
      Json::number_unsigned_t value;
      if (const auto read = std::from_chars(start, at_, value); read.ec == std::errc() && read.ptr == at_) {
        return builder_.number_unsigned(value);
      }
    }
    // A fraction, an exponent or an integer beyond 64 bits. Out of range (an overflow the
    // library refuses, an underflow it rounds) is left to the library.
    Json::number_float_t value;
    const auto read = std::from_chars(start, at_, value);
    if (read.ec != std::errc() || read.ptr != at_ || !std::isfinite(value)) return false;
    return builder_.number_float(value, kNoText);
  }

  // Passes the digits at the cursor; false when there are none.
  bool skip_digits() {
    const char* const start = at_;
    while (at_ != end_ && is_digit(*at_)) ++at_;
    return at_ != start;
  }

  std::string_view remaining() const { return {at_, static_cast<std::size_t>(end_ - at_)}; }

  void skip_white_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);
  inline static const Json::string_t kNoText;

  const char* at_;
  const char* const end_;
  JsonDomBuilder& builder_;
  std::vector<bool> containers_;  // one per open container, true for an object
};

}  // namespace

bool scan_json(std::string_view text, JsonDomBuilder& builder) { return JsonScanner(text, builder).run(); }

}  // namespace kiv
