/*
 * Turns the text of a release manifest into an offered update, or none if the release is not newer
 * than the running version. The version is read first, then the optional notes and date, then the
 * address and signature, either from the platform's entry or from the top level. Versions are
 * compared last, so a faulty manifest is reported even when it offers nothing new.
 */
#include "app/update_manifest.hpp"

#include "base/bounded_json.hpp"
#include "base/error_result.hpp"
#include "base/json.hpp"
#include "base/rfc3339.hpp"

namespace kiv {
namespace {

constexpr std::string_view kInvalidManifest = "Could not fetch a valid release JSON from the remote";
constexpr std::string_view kUrlMissing = "the `url` field was not set on the updater response";
constexpr std::string_view kSignatureMissing = "the `signature` field was not set on the updater response";

std::string two_digits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// A member of another type counts as absent: a number under "notes" simply gives no notes.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::expected<std::string, std::string> format_release_date(std::string_view text) {
  auto time = parse_rfc3339(text);
  if (!time) return std::unexpected(std::move(time.error()));
  // Nanoseconds are the finest the date keeps; trailing zeros go, one digit stays.
  std::string fraction = time->fraction.substr(0, 9);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  // The sign is split off so that the divisions work on a positive number: -19800 seconds gives 5
  // hours and 30 minutes, written "-05:30:00". The hour of the day is not padded, and a fraction
  // of "120" becomes "12".
  const int offset = time->offset_seconds < 0 ? -time->offset_seconds : time->offset_seconds;
  const bool negative = time->offset_seconds < 0;
  return std::string(text.substr(0, 10)) + " " + std::to_string(time->hour) + ":" + two_digits(time->minute) + ":" +
         two_digits(time->second) + "." + fraction + " " + (negative ? "-" : "+") + two_digits(offset / 3600) + ":" +
         two_digits(offset % 3600 / 60) + ":00";
}

std::expected<std::optional<OfferedUpdate>, std::string> read_release_manifest(std::string_view body,
                                                                               const SemanticVersion& current) {
  const Json manifest = parse_bounded_json_or_discarded(body);
  if (!manifest.is_object()) return error_result(kInvalidManifest);
  const auto version_text = text_member(manifest, "version");
  if (!version_text) return error_result(kInvalidManifest);
  // Drops each leading "v", so "v1.2.0" is parsed as "1.2.0".
  std::string_view unprefixed = *version_text;
  while (unprefixed.starts_with('v')) unprefixed.remove_prefix(1);
  auto version = parse_semantic_version(unprefixed);
  if (!version) return error_result(std::string(kInvalidManifest) + ": invalid `version`: " + version.error());

  OfferedUpdate offered;
  offered.current_version = current.text();
  offered.version = version->text();
  offered.notes = text_member(manifest, "notes");
  if (const auto date = text_member(manifest, "pub_date")) {
    auto formatted = format_release_date(*date);
    // A date may be missing, but one that cannot be parsed rejects the whole manifest.
    if (!formatted) return error_result("invalid value for `pub_date`: " + formatted.error());
    offered.pub_date = std::move(*formatted);
  }
  // An absent or null "platforms" means the top level holds the address and signature; otherwise
  // this platform's key is required, with no way back to the top level.
  const Json* source = &manifest;
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object() || !platforms->contains(std::string(kUpdatePlatformKey))) {
      return error_result("the platform `" + std::string(kUpdatePlatformKey) +
                  "` was not found in the `platforms` of the updater response");
    }
    source = &platforms->at(std::string(kUpdatePlatformKey));
  }
  // An entry that is no object is reported as a missing address.
  auto url = source->is_object() ? text_member(*source, "url") : std::nullopt;
  if (!url) return error_result(kUrlMissing);
  auto signature = source->is_object() ? text_member(*source, "signature") : std::nullopt;
  if (!signature) return error_result(kSignatureMissing);
  offered.download_url = std::move(*url);
  offered.signature = std::move(*signature);
  // An equal version is no update either, so the same release is not offered again.
  if (compare_precedence(*version, current) != std::strong_ordering::greater) return std::nullopt;
  return offered;
}

}  // namespace kiv
