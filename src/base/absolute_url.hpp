#pragma once

// Absolute URLs read the way web browsers read them (the WHATWG URL Standard's basic
// parser with no base URL): scheme, credentials, host, port, path, query and fragment,
// and the URL written back the way the standard serialises it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

struct AbsoluteUrl {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as the standard serialises it; empty when none
  std::string password;  // the same; empty when none
  std::optional<std::string> host;  // none for a URL without authority (an opaque path)
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  // The path as serialised: "/" and each segment of a hierarchical path (dot segments
  // resolved, percent-encoded), or an opaque path as written (C0 controls encoded).
  std::string path;
  std::optional<std::string> query;     // without "?"; present (maybe empty) when "?" was given
  std::optional<std::string> fragment;  // without "#"; present (maybe empty) when "#" was given
};

// The URL's parts, or none when the text is not an absolute URL.
std::optional<AbsoluteUrl> parse_absolute_url(std::string_view text);

// The URL's serialisation by the standard (what a browser's URL.href gives).
std::string serialize_absolute_url(const AbsoluteUrl& url);

}  // namespace kiv
