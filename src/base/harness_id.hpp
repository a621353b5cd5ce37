#pragma once

// The ids the harness hands around (tool-use ids, run ids): 1 to 200 characters, each an
// ASCII letter, digit, "-" or "_".
#include <string_view>

namespace kiv {

inline bool is_valid_harness_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kiv
