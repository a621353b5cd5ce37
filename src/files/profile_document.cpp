/*
 * Reads a stored user profile into its one accepted shape. Normalizing turns an empty object or
 * the older versioned form into an empty profile, then hands the rest to the validator, which
 * passes it through unchanged or refuses it.
 */
#include "files/profile_document.hpp"

#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::size_t kProfileUnits = 2000;

// Signed and unsigned integers are separate kinds in the JSON library, so both are tested; a
// floating 1.0 does not count.
bool is_integer_one(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
  if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
  return false;
}

bool is_legacy_profile(const Json& value) {
  if (!value.is_object() || value.contains("text")) return false;
  const auto version = value.find("schemaVersion");
  const auto confirmed = value.find("confirmed");
  return version != value.end() && is_integer_one(*version) && confirmed != value.end() && confirmed->is_object();
}

}  // namespace

Json empty_user_profile() { return Json{{"text", ""}}; }

std::expected<void, std::string> validate_user_profile(const Json& value) {
  const bool shaped = value.is_object() && value.size() == 1 && value.contains("text") && value["text"].is_string();
  // The shape test comes first because get_ref throws on a non-string.
  if (!shaped || utf16_length(value["text"].get_ref<const std::string&>()) > kProfileUnits) {
    return std::unexpected(std::string(kInvalidUserProfile));
  }
  return {};
}

std::expected<Json, std::string> normalize_user_profile(Json value) {
  if (value.is_object() && value.empty()) return empty_user_profile();
  if (is_legacy_profile(value)) return empty_user_profile();
  if (auto valid = validate_user_profile(value); !valid) return std::unexpected(valid.error());
  return value;
}

}  // namespace kiv
