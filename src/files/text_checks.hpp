#pragma once

#include <string_view>

namespace kiv {

// True when valid UTF-8 text holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool has_control_character(std::string_view text);

// True when it also holds a line or paragraph separator (U+2028, U+2029).
bool has_control_or_separator(std::string_view text);

}  // namespace kiv
