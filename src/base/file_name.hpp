#pragma once

#include <string>
#include <string_view>

namespace kiv {

// Control characters (below U+0020, U+007F to U+009F), "/", ":" and "\" become "_";
// the number of characters is unchanged.
std::string replace_unsafe_file_name_chars(std::string_view text);

// A file name from free text: unsafe characters replaced, White_Space and dots trimmed
// from both ends, at most 160 bytes (never cutting a character). May be empty.
std::string sanitize_file_name(std::string_view text);

}  // namespace kiv
