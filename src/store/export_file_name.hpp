#pragma once

// File names of conversation exports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// Trims the text, turns every run of characters that file names or readers trip over
// (controls, blanks, quotes, path and wildcard signs, "-") into one "-", strips "-" and
// "." from both ends and keeps the first 80 characters.
std::string sanitize_file_name_chars(std::string_view text);

// "<milliseconds>-<title>-<session>.md" with "conversation" and "session" for parts
// that clean away to nothing.
std::string export_file_name_from_title(const std::optional<std::string>& title,
                                        const std::optional<std::string>& session_id, std::uint64_t now_ms);

}  // namespace kiv
