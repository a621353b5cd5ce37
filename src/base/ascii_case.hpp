#pragma once

#include <algorithm>
#include <string_view>

namespace kiv {

// Equal texts when ASCII letters are compared without case; other bytes must match.
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}

}  // namespace kiv
