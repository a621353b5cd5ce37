#pragma once

// The release manifest the update endpoint answers, read into the offered update.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/semantic_version.hpp"

namespace kiv {

// The manifest's `platforms` entry of this program's builds.
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

struct OfferedUpdate {
  std::string current_version;  // canonical form
  std::string version;          // canonical form, leading "v"s gone
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // "2025-03-14 9:05:07.0 +00:00:00"
  std::string download_url;
  std::string signature;  // Base64 of the minisign signature file
};

// An RFC 3339 timestamp written as "<date> <hour>:<mm>:<ss>.<fraction> <+hh:mm:ss>" (hour
// without a leading zero, fraction without trailing zeros but at least one digit); the
// reason the text is no RFC 3339 timestamp otherwise.
std::expected<std::string, std::string> format_release_date(std::string_view rfc3339);

// The offered update when the manifest's version is above `current`, none when it is not;
// the reason when the body is no usable manifest (a version that is no semantic version, a
// bad `pub_date`, no entry for this platform, no `url` or `signature`).
std::expected<std::optional<OfferedUpdate>, std::string> read_release_manifest(std::string_view body,
                                                                               const SemanticVersion& current);

}  // namespace kiv
