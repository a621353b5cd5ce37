/*
 * Reads a JSON sign-in session: checks its two tokens, hands out or digests the refresh token,
 * judges whether the access token is still fresh and stamps a generation number. The functions
 * keep no state and report bad input through their results: an error text for a missing token, an
 * empty optional for an unreadable time and false for an expiry that cannot be established.
 */
#include "backend/session_tokens.hpp"

#include "base/rfc3339.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

// Trimming serves only this test, so session_refresh_token still returns the text as stored, outer
// white space included. The is_string test has to precede get_ref, which needs a string value.
bool is_non_blank_text(const Json& session, std::string_view key) {
  if (!session.is_object()) return false;
  const auto found = session.find(key);
  return found != session.end() && found->is_string() &&
         !trim_white_space(found->get_ref<const std::string&>()).empty();
}

}  // namespace

std::expected<void, std::string> check_session_tokens(const Json& session) {
  // The refresh token is tested first, so a session lacking both tokens reports kNoRefreshToken.
  if (!is_non_blank_text(session, "refreshToken")) return std::unexpected(std::string(kNoRefreshToken));
  if (!is_non_blank_text(session, "accessToken")) return std::unexpected(std::string(kNoAccessToken));
  return {};
}

std::expected<std::string, std::string> session_refresh_token(const Json& session) {
  if (!is_non_blank_text(session, "refreshToken")) return std::unexpected(std::string(kNoRefreshToken));
  return session["refreshToken"].get<std::string>();
}

Sha256Digest refresh_token_digest(std::string_view token) { return sha256_digest(token); }

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  const auto time = parse_rfc3339(text);
  if (!time) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(time->year),
                                         std::chrono::month(static_cast<unsigned>(time->month)),
                                         std::chrono::day(static_cast<unsigned>(time->day))};
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // Subtracting the offset turns local time into UTC: 1970-01-02T01:00:00+01:00 gives 86400 + 3600
  // - 3600 = 86400.
  return days * 86400 + time->hour * 3600 + time->minute * 60 + time->second - time->offset_seconds;
}

bool access_token_is_fresh(const Json& session, std::chrono::system_clock::time_point now) {
  if (!session.is_object()) return false;
  const auto found = session.find("accessTokenExpiresAt");
  if (found == session.end() || !found->is_string()) return false;
  const auto expires = parse_rfc3339_seconds(found->get_ref<const std::string&>());
  if (!expires) return false;
  // Rounds down, so at 99.9 s an expiry of 100 is still fresh (100 > 99) and at 100.0 s it is not.
  // Flooring also turns -0.5 s into -1, which the next test refuses.
  const auto clock = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (clock < 0) return false;
  return *expires > clock;
}

// Works on its own copy of the session and overwrites a generation that is already there.
Json set_native_session_generation(Json session, std::uint64_t generation) {
  session["nativeSessionGeneration"] = generation;
  return session;
}

}  // namespace kiv
