/*
 * Parses version texts strictly, writes them back and orders them. parse_semantic_version cuts the
 * text into numbers, pre-release and build, then hands the pieces to parse_number and
 * parse_identifiers, whose first error ends the parse. Comparison leans on what parsing enforces:
 * with no leading zeros, numeric identifiers can be ordered by length and then by digits, without
 * converting them.
 */
#include "base/semantic_version.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace kiv {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// `what` names the part in the error text. "0" is fine, "01" is not, and a value beyond 64 bits is
// an error instead of wrapping.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (!is_digits(part)) return std::unexpected("invalid " + std::string(what) + " number \"" + std::string(part) + "\"");
  if (part.size() > 1 && part.front() == '0') {
    return std::unexpected(std::string(what) + " number must not have a leading zero");
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit > max without computing it. With max 18446744073709551615 and value
    // 1844674407370955161, digit 5 still fits, while digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected(std::string(what) + " number is too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Splits at dots; an empty text, a doubled dot or a dot at either end yields an empty identifier
// and fails. numeric_rule bans leading zeros in all-digit identifiers: it is set for pre-releases,
// so "rc.01" fails, and unset for build metadata, where "001" is kept as written.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, std::string_view what,
                                                                       bool numeric_rule) {
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return std::unexpected("empty identifier in " + std::string(what));
    if (!std::ranges::all_of(part, is_identifier_char)) {
      return std::unexpected("invalid character in " + std::string(what) + " \"" + std::string(part) + "\"");
    }
    if (numeric_rule && is_digits(part) && part.size() > 1 && part.front() == '0') {
      return std::unexpected("numeric " + std::string(what) + " identifier must not have a leading zero");
    }
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ".") + part;
  return out;
}

// Numeric identifiers have no size limit, so they are compared as text: a shorter one is smaller
// ("9" before "10"), and equal lengths compare digit by digit. Two alphanumeric ones compare in
// ASCII order, which puts "RC" before "beta".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + joined(pre_release);
  if (!build.empty()) out += "+" + joined(build);
  return out;
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semantic version"));
  std::string_view rest = text;
  std::optional<std::string_view> build;
  // The build part is cut off first because it may itself hold a "-": "1.4.0+a-b" has no
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
  }
  std::optional<std::string_view> pre;
  // Only the first "-" splits, so "1.4.0-rc-1" has the single identifier "rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
  }
  const auto first = rest.find('.');
  const auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
  if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos) {
    return std::unexpected("expected MAJOR.MINOR.PATCH, found \"" + std::string(text) + "\"");
  }
  SemanticVersion version;
  auto major = parse_number(rest.substr(0, first), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(rest.substr(first + 1, second - first - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(rest.substr(second + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  // The optional tells "1.4.0-", which fails on an empty identifier, from "1.4.0", which has no
  // pre-release.
  if (pre) {
    auto identifiers = parse_identifiers(*pre, "pre-release", true);
    if (!identifiers) return std::unexpected(identifiers.error());
    version.pre_release = std::move(*identifiers);
  }
  if (build) {
    auto identifiers = parse_identifiers(*build, "build metadata", false);
    if (!identifiers) return std::unexpected(identifiers.error());
    version.build = std::move(*identifiers);
  }
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto c = a.major <=> b.major; c != 0) return c;
  if (const auto c = a.minor <=> b.minor; c != 0) return c;
  if (const auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const auto count = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (const auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list ranks higher: "1.0.0-rc" is below
  // "1.0.0-rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace kiv
