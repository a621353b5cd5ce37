/*
 * Parses text into the parts of an absolute URL and writes such parts back as text, following the
 * state machine of the WHATWG URL Standard. The parser cleans the input and walks its code points,
 * changing state at delimiters and stepping back when the next state must read the same character.
 * Hosts go through parse_host, which chooses between IPv6, IPv4, domain and plain handling; path
 * segments go through end_path_segment, which resolves dots. There is no base URL, so text without
 * a scheme fails, and a failure yields an empty optional instead of a partial result.
 */
#include "base/absolute_url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/unicode.hpp"

namespace kiv {
namespace {

using CodePoints = std::u32string;
// Marks the end of input. It lies outside Unicode, so no real character equals it, and the ASCII
// class tests below return false for it.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// Needs a character that passed is_ascii_hex. 'B' becomes 'b' - 'a' + 10 = 11.
unsigned hex_value(char32_t c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

// With one element per character, the parser can step by single positions and use buffer sizes as
// distances in the input. The lossy pass runs first so that the decoding loop works on its
// cleaned-up result.
CodePoints decode(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  CodePoints out;
  std::string_view rest = valid;
  while (!rest.empty()) {
    const auto ch = decode_utf8_char(rest);
    out += ch.code_point;
    rest.remove_prefix(ch.length);
  }
  return out;
}

std::string encode(const CodePoints& points) {
  std::string out;
  for (const char32_t c : points) append_utf8(out, c);
  return out;
}

// The percent-encode sets of the standard, for the characters below 0x80 that each adds
// to the C0 control set (everything above 0x7E is always encoded).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// '%' is in none of the sets, so escapes already in the input are kept and not encoded twice. kEof
// would count as a character to encode, so the parser tests for it before appending.
bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto one_of = [c](std::u32string_view chars) { return chars.find(c) != std::u32string_view::npos; };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return one_of(U" \"<>`");
    case EncodeSet::query:
      return one_of(U" \"#<>");
    case EncodeSet::special_query:
      return one_of(U" \"#<>'");
    case EncodeSet::path:
      return one_of(U" \"#<>?`{}");
    case EncodeSet::userinfo:
      return one_of(U" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// Encodes each UTF-8 byte separately: U+00E9 is the bytes C3 A9 and becomes %C3%A9. Characters
// outside the set are plain ASCII, so the cast to char loses nothing.
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const unsigned char byte : bytes) {
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ws" || scheme == "wss" ||
         scheme == "file";
}

// The parser leaves out a port equal to this value. An empty result means that every explicit port
// is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_forbidden_host(char32_t c) {
  // The set begins with a NUL character, so the length must be given; without it the view would
  // end at once and be empty.
  return std::u32string_view(U"\0\t\n\r #/:<>?@[\\]^|", 18).find(c) != std::u32string_view::npos;
}

// Refusing '%' matters after decoding: parse_host decodes once, so "%2541" becomes "%41" and is
// rejected here instead of being decoded again.
bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// --- IPv6 -------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(const CodePoints& input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the first piece after "::", if there was one. The pieces from there on are first
  // stored right behind the gap and moved to the end afterwards.
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  const auto at = [&](std::size_t index) { return index < input.size() ? input[index] : kEof; };
  if (at(i) == ':') {
    // A colon at the start is valid only as half of "::".
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    compress = ++piece;
  }
  while (at(i) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(i) == ':') {
      // A second "::" would leave the length of both gaps undecided.
      if (compress) return std::nullopt;
      ++i;
      // The gap itself uses up one piece, so "::" stands for at least one zero and can join at
      // most seven written pieces.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(i))) {
      value = value * 16 + hex_value(at(i));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return std::nullopt;
      // The dot shows that the digits just read as hex begin a dotted IPv4 tail, so they are read
      // again as decimal. The tail fills two pieces, hence the limit of six pieces before it.
      i -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(i) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(i) != '.' || numbers_seen >= 4) return std::nullopt;
          ++i;
        }
        if (!is_ascii_digit(at(i))) return std::nullopt;
        while (is_ascii_digit(at(i))) {
          const unsigned number = at(i) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A digit after a leading zero is refused, so "0" is valid and "01" is not.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++i;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A single colon must be followed by something, so "1:" fails while "1::" goes on to the gap
      // branch.
      if (at(i) == kEof) return std::nullopt;
    } else if (at(i) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the gap to the end, last one first. For "::1", compress is 1 and
    // piece is 2, so one swap exchanges address[1] with address[7] and zeros remain before it.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without a gap, all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t start = 0; start < 8;) {
    std::size_t end = start;
    while (end < 8 && address[end] == 0) ++end;
    // Starting best_length at 1 keeps a lone zero piece from being shortened, and the strict
    // comparison lets the earlier of two equal runs win.
    if (end - start > best_length) {
      best_start = start;
      best_length = end - start;
    }
    // Jumps past a whole zero run; at a nonzero piece end equals start, so the extra step is
    // needed to get on.
    start = end == start ? start + 1 : end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // A piece before the run has already written one colon, so both are needed only when the run
      // comes first.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    // Digits come out lowest first and are put in front. The empty test forces one round for zero,
    // which prints "0".
    for (unsigned value = address[i]; value != 0 || piece.empty(); value /= 16) piece.insert(piece.begin(), kHex[value % 16]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- IPv4 -------------------------------------------------------------------------------

std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  // The prefix picks the base: "0x10" is 16, "010" is 8 and "10" is 10. A bare "0x" has no digits
  // left and counts as 0, while "08" fails because 8 is no octal digit.
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(static_cast<unsigned char>(c))) {
      digit = hex_value(static_cast<unsigned char>(c));
    } else if (c >= '0' && c <= '9' && static_cast<unsigned>(c - '0') < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Anything this large already fails every range test below.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, so callers may use back() unchecked: "" gives one empty part and "a."
// gives "a" and an empty one. The parts point into text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    // One trailing dot is ignored, so "1.2.3.4." is still treated as an address.
    parts.pop_back();
  }
  const auto last = parts.back();
  // Digits alone are enough, even if they are no valid number. "1.08" thus goes to parse_ipv4 and
  // fails there instead of passing as a domain name.
  if (!last.empty() && std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // An empty part in the middle, as in "1..2", is refused by parse_ipv4_number.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes that the others leave. "127.1" has two numbers, so the
  // last must be below 2^24, and 127 * 2^24 + 1 prints as 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// --- Hosts ------------------------------------------------------------------------------

std::string percent_decode(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // A '%' without two hex digits after it is copied unchanged. The bound on i + 2 keeps both
    // reads inside the text.
    if (c == '%' && i + 2 < bytes.size() && is_ascii_hex(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(bytes[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(bytes[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// UTS #46 ToASCII as the standard calls it (not strict: hyphen and length rules off).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // An "xn--" label is ASCII but holds encoded Unicode, so it has to be validated by ICU like a
  // non-ASCII name.
  bool punycode_label = false;
  for (const auto label : split_dots(domain)) {
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      punycode_label = true;
    }
  }
  // Plain ASCII names need only lowercasing, which avoids opening ICU. Forbidden characters are
  // not tested here; parse_host does that on the result.
  if (ascii && !punycode_label) {
    std::string lower = domain;
    for (char& c : lower) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return lower;
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status),
      &uidna_close);
  if (U_FAILURE(status)) return std::nullopt;
  // If this estimate is too small, ICU reports a buffer overflow as a failure status and the host
  // is refused, not cut off.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const auto length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  // Mapping can remove characters, so a name that was not empty may end up empty and must not pass
  // as a host.
  if (out.empty()) return std::nullopt;
  return out;
}

// Brackets select IPv6 under every scheme. Otherwise a special scheme gets domain and IPv4
// handling, and any other scheme keeps its host text with its case and escapes, encoding only what
// is not printable ASCII.
std::optional<std::string> parse_host(const CodePoints& input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (!special) {
    std::string out;
    for (const char32_t c : input) {
      if (is_forbidden_host(c)) return std::nullopt;
      if (c < 0x20 || c > 0x7E) {
        append_encoded(out, c, EncodeSet::fragment);
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }
  // Decoding comes before the domain rules, so "%41.com" and "a.com" give the same host. The
  // second lossy pass is needed because escapes can produce bytes that are not valid UTF-8.
  const std::string domain = decode_utf8_lossy(percent_decode(encode(input)));
  const auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Checks the converted name, since decoding or mapping may bring in a delimiter that the raw
  // text did not show, such as '/' from "%2F".
  for (const char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // A host that looks numeric must be a valid IPv4 address; it does not fall back to being a
  // domain name.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Accepts "C|" as well as "C:"; end_path_segment later rewrites the bar as a colon.
bool is_windows_drive_letter(const CodePoints& buffer) {
  return buffer.size() == 2 && is_ascii_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|');
}

// --- Paths ------------------------------------------------------------------------------

bool equals_ascii_nocase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<char>(ascii_lower(static_cast<unsigned char>(text[i]))) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view segment) { return segment == "." || equals_ascii_nocase(segment, "%2e"); }

// Segments arrive with their escapes intact, so the encoded spellings of a dot have to be
// recognized here, or "%2e%2e" would be kept as a name.
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ascii_nocase(segment, ".%2e") || equals_ascii_nocase(segment, "%2e.") ||
         equals_ascii_nocase(segment, "%2e%2e");
}

bool is_normalized_drive_letter(std::string_view segment) {
  return segment.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(segment[0])) && segment[1] == ':';
}

// The end of one path segment in the path state: dot segments resolve, others are kept.
void end_path_segment(std::vector<std::string>& path, std::string& segment, bool file, bool more_follows) {
  if (is_double_dot_segment(segment)) {
    // In a file URL ".." does not climb above the drive: /C:/.. stays /C:/.
    const bool drive_only = file && path.size() == 1 && is_normalized_drive_letter(path.front());
    if (!path.empty() && !drive_only) path.pop_back();
    // When the path ends in a dot segment, an empty last segment keeps the closing slash: /a/b/..
    // becomes /a/ and not /a.
    if (!more_follows) path.emplace_back();
  } else if (is_single_dot_segment(segment)) {
    if (!more_follows) path.emplace_back();
  } else {
    if (file && path.empty() && segment.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(segment[0])) &&
        (segment[1] == ':' || segment[1] == '|')) {
      // Only the first segment of a file path can be a drive, so "C|" further down is left alone.
      segment[1] = ':';
    }
    path.push_back(segment);
  }
  // The caller keeps appending to the same string, so it must be empty before the next segment.
  segment.clear();
}

// --- The parser -------------------------------------------------------------------------

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

CodePoints clean_input(std::string_view text) {
  CodePoints input = decode(text);
  const auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.erase(input.begin());
  while (!input.empty() && is_c0_or_space(input.back())) input.pop_back();
  std::erase_if(input, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
  return input;
}

}  // namespace

std::optional<AbsoluteUrl> parse_absolute_url(std::string_view text) {
  const CodePoints input = clean_input(text);
  AbsoluteUrl url;
  State state = State::scheme_start;
  CodePoints buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;
  std::string query;
  std::string fragment;
  std::vector<std::string> path;
  std::string segment;
  std::string opaque_path;
  bool opaque = false;

  // Each round ends with ++pointer, so a state that does --pointer passes the current character on
  // to the next state. The index is signed to allow these steps back.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const char32_t c = pointer < static_cast<std::ptrdiff_t>(input.size()) ? input[pointer] : kEof;
    const auto remaining_starts_with = [&](char32_t next) {
      return pointer + 1 < static_cast<std::ptrdiff_t>(input.size()) && input[pointer + 1] == next;
    };
    // A backslash counts as a slash for special schemes only; elsewhere it is an ordinary
    // character.
    const bool ends_authority = c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
    switch (state) {
      case State::scheme_start:
        if (!is_ascii_alpha(c)) return std::nullopt;
        buffer += ascii_lower(c);
        state = State::scheme;
        break;
      case State::scheme:
        if (c != kEof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          url.scheme = encode(buffer);
          buffer.clear();
          // Must be set before leaving this state, since the host, path and query rules all depend
          // on it.
          special = is_special(url.scheme);
          if (url.scheme == "file") {
            state = State::file;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state = State::path_or_authority;
            ++pointer;
          } else {
            // Without a slash after the colon, as in "mailto:a", the rest is one opaque text
            // without segments or dot resolution.
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;
        }
        break;
      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer;
        } else {
          --pointer;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;
      case State::authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in encoded
          // form: "a@b@c" gives the user a%40b and the host c.
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (const char32_t b : buffer) {
            // The first colon separates user from password and is dropped; later ones are part of
            // the password and get encoded.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (ends_authority) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += c;
        }
        break;
      case State::host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          url.host = parse_host(buffer, special);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::port;
        } else if (ends_authority) {
          --pointer;
          if (special && buffer.empty()) return std::nullopt;
          url.host = parse_host(buffer, special);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;
      case State::port:
        if (is_ascii_digit(c)) {
          buffer += c;
        } else if (ends_authority) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char32_t digit : buffer) {
              port = port * 10 + (digit - '0');
              // Testing after each digit stops the sum long before it could overflow, however many
              // digits there are.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;
      case State::file:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --pointer;
        }
        break;
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --pointer;
        }
        break;
      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter is the path's first segment, not a host.
            segment = encode(buffer);
            buffer.clear();
            state = State::path;
          } else {
            if (!buffer.empty()) {
              auto host = parse_host(buffer, true);
              if (!host) return std::nullopt;
              url.host = *host == "localhost" ? "" : *host;
              buffer.clear();
            }
            state = State::path_start;
          }
        } else {
          buffer += c;
        }
        break;
      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          state = State::query;
        } else if (c == '#') {
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer;
        }
        break;
      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          // The last argument tells whether a slash ended the segment, meaning that another one
          // follows.
          end_path_segment(path, segment, url.scheme == "file", c == '/' || (special && c == '\\'));
          if (c == '?') state = State::query;
          if (c == '#') state = State::fragment;
        } else {
          append_encoded(segment, c, EncodeSet::path);
        }
        break;
      case State::opaque_path:
        opaque = true;
        if (c == '?') {
          state = State::query;
        } else if (c == '#') {
          state = State::fragment;
        } else if (c != kEof) {
          append_encoded(opaque_path, c, EncodeSet::c0_control);
        }
        break;
      case State::query:
        if (c == '#') {
          state = State::fragment;
        } else if (c != kEof) {
          append_encoded(query, c, special ? EncodeSet::special_query : EncodeSet::query);
        }
        break;
      case State::fragment:
        if (c != kEof) append_encoded(fragment, c, EncodeSet::fragment);
        break;
    }
    if (state == State::query && !url.query) url.query.emplace();
    if (state == State::fragment && !url.fragment) url.fragment.emplace();
    // The end of input is handled once by the state that does not hand it back.
    if (pointer >= static_cast<std::ptrdiff_t>(input.size())) break;
  }
  if (url.query) url.query = std::move(query);
  if (url.fragment) url.fragment = std::move(fragment);
  if (opaque) {
    url.path = std::move(opaque_path);
  } else {
    // Each segment brings its own slash: "a" and "" give "/a/", and no segments give an empty
    // path.
    for (const auto& part : path) url.path += "/" + part;
  }
  return url;
}

std::string serialize_absolute_url(const AbsoluteUrl& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      // An empty password loses its colon, so "u:@h" is written as "u@h".
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (url.path.starts_with("//")) {
    // Without a host, a path whose first segment is empty would read back as a host.
    out += "/.";
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace kiv
