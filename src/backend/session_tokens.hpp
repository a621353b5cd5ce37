#pragma once

// What the desktop reads of a sign-in session object: its two tokens, the expiry of the
// access token and the generation stamp of replies.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/sha256.hpp"

namespace kiv {

inline constexpr std::string_view kNoRefreshToken = "Kiv session has no refresh token";
inline constexpr std::string_view kNoAccessToken = "Kiv session has no access token";

// A valid session is an object whose refreshToken and accessToken are non-blank texts.
std::expected<void, std::string> check_session_tokens(const Json& session);

std::expected<std::string, std::string> session_refresh_token(const Json& session);

// SHA-256 of the token's bytes exactly as stored, untrimmed.
Sha256Digest refresh_token_digest(std::string_view token);

// Whole seconds since 1970 of an RFC 3339 date-time with a zone offset; fractions dropped.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

// True while accessTokenExpiresAt lies after the current whole second; no margin.
bool access_token_is_fresh(const Json& session,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

Json set_native_session_generation(Json session, std::uint64_t generation);

}  // namespace kiv
