#include "base/path_segment.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace kiv {
namespace {

bool is_safe_segment_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

std::expected<std::string, std::string> validate_path_segment(std::string_view value, std::string_view label) {
  const std::string_view segment = trim_white_space(value);
  // Only safe ASCII names pass, which also keeps out separators, drive and device
  // prefixes, percent-encoded separators and control characters.
  const bool safe = !segment.empty() && segment != "." && segment != ".." &&
                    std::ranges::all_of(segment, is_safe_segment_char);
  if (!safe) return std::unexpected(std::string(label) + " contains an unsafe path segment.");
  return std::string(segment);
}

}  // namespace kiv
