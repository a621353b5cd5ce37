#pragma once

// Removes secrets from a text before it reaches the harness log: the known secret values
// (also in their JSON-escaped form), API keys of the secret-key form, bearer tokens and the
// values of key names that hold tokens.
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

inline constexpr std::string_view kRedacted = "[REDACTED]";

std::string redact_log_secrets(std::string_view text, const std::vector<std::string>& known_secrets);

// A text as it appears inside a JSON string literal, without the quotation marks.
std::string json_string_body(std::string_view text);

}  // namespace kiv
