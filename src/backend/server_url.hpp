#pragma once

// Server addresses parsed the way web browsers parse them (http and https only).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::string_view kServerConfigurationInvalid = "Kiv-Server configuration is invalid";

struct ServerUrl {
  std::string scheme;                 // "http" or "https"
  std::string host;                   // serialised: lower-case domain, dotted IPv4 or [IPv6]
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
  std::string path;                   // always begins with "/"
  bool has_credentials = false;       // a user name or a password
  bool has_query = false;             // a "?", even with nothing after it
  bool has_fragment = false;          // a "#", even with nothing after it
};

// None when the text is no http or https URL with a host.
std::optional<ServerUrl> parse_server_url(std::string_view text);

// The canonical form without any trailing "/", or kServerConfigurationInvalid when the
// text is no http(s) URL with a host or carries credentials, a query or a fragment.
std::expected<std::string, std::string> normalize_backend_server_url(std::string_view text);

// True for the hosts that never leave this machine: 127.0.0.0/8, ::1 and localhost.
bool is_loopback_host(const ServerUrl& url);

// Whether a base URL may carry passwords and tokens: any https URL, or plain http to a
// server on this machine whose authority is a bare host and port.
bool is_acceptable_base_url(std::string_view url);

// The variable naming the Kiv-Server a run uses instead of the build's.
inline constexpr const char* kServerUrlVariable = "KIV_SERVER_URL";

// The normalised server address of `text` when it is an acceptable base URL without
// credentials, query or fragment; otherwise why it is not.
std::expected<std::string, std::string> server_url_override(std::string_view text);

// KIV_SERVER_URL, read once per process: none when unset, or when unusable (then said in
// one line on standard error).
const std::optional<std::string>& configured_server_url();

}  // namespace kiv
