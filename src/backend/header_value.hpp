#pragma once

#include <string_view>

namespace kiv {

// Header values may hold a tab and bytes from 0x80 up, but no other control character.
inline bool has_header_control_character(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace kiv
