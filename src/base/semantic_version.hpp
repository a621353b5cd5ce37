#pragma once

// Semantic versions (MAJOR.MINOR.PATCH with optional pre-release and build parts), read
// strictly and ordered by the standard's precedence.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;

  // The canonical text: "1.4.0", "1.4.0-rc.1", "1.4.0+build.5".
  std::string text() const;
};

// The version, or why the text is none ("unexpected character 'x' ...", "empty string ...").
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence: numbers, then a release above its pre-releases, then pre-release identifiers
// (numeric below alphanumeric). Build parts do not count.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace kiv
