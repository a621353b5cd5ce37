/*
 * Parses http and https addresses much as browsers do and decides which may serve as the backend's
 * address. parse_server_url takes the cleaned text apart from scheme to path and gives up at the
 * first part that is invalid. normalize_backend_server_url builds one canonical text from the
 * result, server_url_override adds the rule for plain http, and configured_server_url applies both
 * to an environment variable. Hosts are decoded, then mapped to ASCII, then tested for IPv4, in
 * that order because each step can produce characters the next one looks at.
 */
#include "backend/server_url.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iostream>
#include <vector>

#include "platform/environment.hpp"

namespace kiv {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The caller must have checked the character with is_ascii_hex.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string cleaned;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  return cleaned;
}

std::string percent_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" becomes 4 * 16 + 1 = 65, the letter A. A percent sign without two hex digits after it
    // is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // A bare "0x" counts as zero. A single "0" does not get here empty, since the octal branch needs
  // two characters.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  // Digits that overflow are still a number, so the largest value is returned and fails the
  // caller's range checks.
  if (error == std::errc::result_out_of_range) return UINT64_MAX;
  // The whole part must be consumed: "08" fails because 8 is no octal digit.
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      labels.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  // One trailing dot is allowed, so "127.0.0.1." has four labels. The list is not empty even for
  // an empty host, which lets ends_in_a_number call back().
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  return labels;
}

// The last label alone decides: "1.2.3.foo" stays a name, while "foo.1" is taken for an IPv4
// address and then refused by parse_ipv4.
bool ends_in_a_number(std::string_view host) {
  const auto last = split_labels(host).back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  const auto labels = split_labels(host);
  if (labels.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto label : labels) {
    const auto number = parse_ipv4_number(label);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t count = numbers.size();
  // The last number fills all the bytes the others leave over. With four parts it must be below
  // 2^8, with two below 2^24 and with one below 2^32.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  // For "127.1" the sum is 1 + (127 << 24), which is written as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// Lower-case hex pieces with the first longest run of two or more zero pieces as "::".
std::optional<std::string> parse_ipv6(std::string_view inside) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, std::string(inside).c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // Starting at length 1 keeps a single zero piece from being shortened, and the strict comparison
  // below lets the first of two equal runs win.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string text = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // Past the start, the piece before has already written one colon, so one more completes the
      // "::". 1:0:0:0:0:0:0:1 gives "[1::1]".
      text += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char buffer[8];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, pieces[i], 16);
    text.append(buffer, result.ptr);
    if (i < 7) text += ':';
  }
  return text + "]";
}

// UTS 46 processing as browsers do it: no hyphen or DNS-length checks.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (U_FAILURE(status)) return std::nullopt;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  // A result longer than this buffer sets a failure status, so the name is refused and not cut
  // short.
  std::string output(domain.size() * 4 + 64, '\0');
  const auto length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), output.data(),
                                             static_cast<int32_t>(output.size()), &info, &status);
  uidna_close(idna);
  // These errors are masked out; another error bit makes the name invalid.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) return std::nullopt;
  output.resize(static_cast<std::size_t>(length));
  return output;
}

// ICU is not asked for the STD3 rules above, so ASCII punctuation passes through it and has to be
// refused here. The percent sign is included: "%2541" decodes once to "%41" and is rejected.
bool is_forbidden_domain_char(unsigned char c) {
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  return c <= 0x1F || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> parse_host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    // This also catches a lone "[", so the size minus 2 below cannot wrap around.
    if (text.back() != ']') return std::nullopt;
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  const auto domain = domain_to_ascii(percent_decode(text));
  if (!domain || domain->empty()) return std::nullopt;
  for (const unsigned char c : *domain) {
    if (is_forbidden_domain_char(c)) return std::nullopt;
  }
  // Tested after the mapping, because full-width digits have become ASCII digits by now.
  if (ends_in_a_number(*domain)) return parse_ipv4(*domain);
  return domain;
}

// The percent sign is left out of the set, so escapes already in the path are not encoded twice.
// Bytes from 0x7F up are included, so UTF-8 text is encoded byte by byte.
bool in_path_encode_set(unsigned char c) {
  static constexpr std::string_view kEncoded = " \"#<>?`{}";
  return c <= 0x1F || c >= 0x7F || kEncoded.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

// Path segments with "." and ".." (also percent-encoded) resolved and unsafe bytes encoded.
std::string serialize_path(std::string_view text) {
  std::vector<std::string> segments;
  if (text.empty()) return "/";
  // A path that is not empty must start with a slash or backslash, as it does when
  // parse_server_url cuts it off behind the authority.
  text.remove_prefix(1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i != text.size() && text[i] != '/' && text[i] != '\\') continue;
    const auto raw = text.substr(start, i - start);
    const auto lowered = lower_ascii(raw);
    const bool last = i == text.size();
    // At the root there is nothing to drop, so ".." is ignored there. As the last segment it
    // leaves an empty one, which keeps the closing slash: "/a/b/.." becomes "/a/".
    if (lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (lowered == "." || lowered == "%2e") {
      if (last) segments.emplace_back();
    } else {
      std::string segment;
      static constexpr char kHex[] = "0123456789ABCDEF";
      for (const unsigned char c : raw) {
        if (in_path_encode_set(c)) {
          segment += '%';
          segment += kHex[c >> 4];
          segment += kHex[c & 0x0F];
        } else {
          segment += static_cast<char>(c);
        }
      }
      segments.push_back(std::move(segment));
    }
    start = i + 1;
  }
  std::string path;
  for (const auto& segment : segments) path += '/' + segment;
  return path.empty() ? "/" : path;
}

}  // namespace

std::optional<ServerUrl> parse_server_url(std::string_view input) {
  const std::string text = clean_input(input);
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  ServerUrl url;
  url.scheme = lower_ascii(std::string_view(text).substr(0, colon));
  // "localhost:8080" ends here, since its text before the colon reads as a scheme.
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;

  std::string_view rest = std::string_view(text).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  // substr throws when its start lies past the end, so an address without a path is handled apart.
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // The last "@" ends the user part, so a user name may itself contain one.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    const auto password_colon = userinfo.find(':');
    url.has_credentials = !userinfo.substr(0, password_colon).empty() ||
                          (password_colon != std::string_view::npos && password_colon + 1 < userinfo.size());
    authority = authority.substr(at + 1);
  }
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  std::string_view host_text = authority;
  // Colons inside brackets belong to an IPv6 address: "[::1]" has no port, "[::1]:8080" has one.
  // An empty port, as in "host:", counts as none.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    const auto port_text = authority.substr(port_colon + 1);
    if (!port_text.empty()) {
      unsigned value = 0;
      const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
      if (error != std::errc() || end != port_text.data() + port_text.size() || value > 65535) return std::nullopt;
      const unsigned default_port = url.scheme == "http" ? 80 : 443;
      if (value != default_port) url.port = static_cast<std::uint16_t>(value);
    }
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);

  // The fragment is cut off first, because a "?" after "#" belongs to it. A bare "?" or "#" with
  // nothing behind it still sets its flag.
  const auto fragment = rest.find('#');
  url.has_fragment = fragment != std::string_view::npos;
  const auto before_fragment = rest.substr(0, fragment);
  const auto query = before_fragment.find('?');
  url.has_query = query != std::string_view::npos;
  url.path = serialize_path(before_fragment.substr(0, query));
  return url;
}

std::expected<std::string, std::string> normalize_backend_server_url(std::string_view text) {
  const auto url = parse_server_url(text);
  if (!url || url->has_credentials || url->has_query || url->has_fragment) {
    return std::unexpected(std::string(kServerConfigurationInvalid));
  }
  std::string serialized = url->scheme + "://" + url->host;
  if (url->port) serialized += ':' + std::to_string(*url->port);
  serialized += url->path;
  while (!serialized.empty() && serialized.back() == '/') serialized.pop_back();
  return serialized;
}

bool is_loopback_host(const ServerUrl& url) {
  if (url.host == "localhost" || url.host == "[::1]") return true;
  // parse_server_url has already written short and numeric forms out in full, so "127.1" arrives
  // as 127.0.0.1. The digits-and-dots test keeps names such as "127.example.com" out.
  return url.host.starts_with("127.") && url.host.find_first_not_of("0123456789.") == std::string::npos;
}

// Plain http would carry passwords and bearer tokens in the clear, so it is accepted
// only for a server on this machine. Its authority must be a bare host and port, so that
// the HTTP library cannot read another host out of it than the check did.
bool is_acceptable_base_url(std::string_view url) {
  // The prefixes are compared in lower case, the form normalize_backend_server_url produces.
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  const auto rest = url.substr(7);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // A user part, a percent escape or a backslash fails this test, even where parse_server_url
  // would accept the address.
  const bool bare = std::ranges::all_of(authority, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
           c == '[' || c == ']' || c == '-';
  });
  const auto parsed = parse_server_url(url);
  return bare && parsed && is_loopback_host(*parsed);
}

std::expected<std::string, std::string> server_url_override(std::string_view text) {
  auto normalized = normalize_backend_server_url(text);
  if (!normalized) return std::unexpected("it is no http or https address, or it carries a user, a query or a fragment");
  // The check runs on the normalized text, so the string returned is the very one that was
  // checked.
  if (!is_acceptable_base_url(*normalized)) return std::unexpected("plain http is accepted only for this machine's own addresses");
  return normalized;
}

const std::optional<std::string>& configured_server_url() {
  // Read on the first call and kept, so later changes to the variable have no effect and the
  // warning is printed once at most.
  static const std::optional<std::string> configured = []() -> std::optional<std::string> {
    const auto value = usable_env(kServerUrlVariable);
    if (!value) return std::nullopt;
    auto accepted = server_url_override(*value);
    if (accepted) return std::move(*accepted);
    // Names the variable and the reason but leaves out the value, which may contain a password.
    std::cerr << "Kiv: " << kServerUrlVariable << " is ignored: " << accepted.error() << "\n";
    return std::nullopt;
  }();
  return configured;
}

}  // namespace kiv
