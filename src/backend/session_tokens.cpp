#include "backend/session_tokens.hpp"

#include "base/unicode.hpp"

namespace kiv {
namespace {

bool is_non_blank_text(const Json& session, std::string_view key) {
  if (!session.is_object()) return false;
  const auto found = session.find(key);
  return found != session.end() && found->is_string() &&
         !trim_white_space(found->get_ref<const std::string&>()).empty();
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::expected<void, std::string> check_session_tokens(const Json& session) {
  if (!is_non_blank_text(session, "refreshToken")) return std::unexpected(std::string(kNoRefreshToken));
  if (!is_non_blank_text(session, "accessToken")) return std::unexpected(std::string(kNoAccessToken));
  return {};
}

std::expected<std::string, std::string> session_refresh_token(const Json& session) {
  if (!is_non_blank_text(session, "refreshToken")) return std::unexpected(std::string(kNoRefreshToken));
  return session["refreshToken"].get<std::string>();
}

Sha256Digest refresh_token_digest(std::string_view token) { return sha256_digest(token); }

// YYYY-MM-DD("T"|"t"|" ")hh:mm:ss[.fraction](Z|z|±hh:mm)
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const auto start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  int offset_seconds = 0;
  const auto zone = text.substr(std::min(at, text.size()));
  if (zone == "Z" || zone == "z") {
    offset_seconds = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto offset_hour = digits(zone, 1, 2), offset_minute = digits(zone, 4, 2);
    if (!offset_hour || !offset_minute || *offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    offset_seconds = (*offset_hour * 3600 + *offset_minute * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_seconds;
}

bool access_token_is_fresh(const Json& session, std::chrono::system_clock::time_point now) {
  if (!session.is_object()) return false;
  const auto found = session.find("accessTokenExpiresAt");
  if (found == session.end() || !found->is_string()) return false;
  const auto expires = parse_rfc3339_seconds(found->get_ref<const std::string&>());
  if (!expires) return false;
  const auto clock = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (clock < 0) return false;
  return *expires > clock;
}

Json set_native_session_generation(Json session, std::uint64_t generation) {
  session["nativeSessionGeneration"] = generation;
  return session;
}

}  // namespace kiv
