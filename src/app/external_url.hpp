#pragma once

// Web links the page asks to open in the user's browser: only http and https, written back
// in the form browsers use, handed to the system's default handler for the scheme.
#include <expected>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace kiv {

inline constexpr std::string_view kExternalUrlInvalid = "external URL is empty or invalid";
inline constexpr std::string_view kExternalUrlNotWeb = "external URL must use http or https";
inline constexpr std::string_view kExternalUrlOpenFailed = "failed to open external URL: ";

// The trimmed text parsed as an absolute URL and serialised again; refused when it is
// empty, holds a C0 or C1 control character, is no URL, or its scheme is not http(s).
std::expected<std::string, std::string> normalize_external_url(std::string_view text);

// Opens the normalised URL with the shell's opener.
std::expected<void, std::string> open_external_url(const AppHandle& app, std::string_view text);

}  // namespace kiv
