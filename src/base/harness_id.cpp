/*
 * Accepts an id by its byte length and a test of each byte, so characters outside ASCII are
 * refused.
 */
#include "base/harness_id.hpp"

#include <algorithm>
#include <cstddef>

namespace kiv {

namespace {
constexpr std::size_t kMaxHarnessIdBytes = 200;

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
}  // namespace

bool is_valid_harness_id(std::string_view text) {
  return !text.empty() && text.size() <= kMaxHarnessIdBytes && std::ranges::all_of(text, is_id_char);
}

}  // namespace kiv
