#pragma once

// The user profile document: {"text": <at most 2000 UTF-16 code units>}.
#include <expected>
#include <string>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kInvalidUserProfile = "Invalid user profile";

// {"text": ""}
Json empty_user_profile();

// Exactly one member `text`, a string of at most 2000 UTF-16 code units.
std::expected<void, std::string> validate_user_profile(const Json& value);

// A stored value as a profile: {} and the legacy {schemaVersion: 1, confirmed: {...}}
// (without `text`) read as the empty profile; anything else must pass validation.
std::expected<Json, std::string> normalize_user_profile(Json value);

}  // namespace kiv
