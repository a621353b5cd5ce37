/*
 * Reads an environment variable and treats unset, badly encoded and blank values alike as absent,
 * so callers need one fallback.
 */
#include "platform/environment.hpp"

#include <cstdlib>

#include "base/unicode.hpp"

namespace kiv {

std::optional<std::string> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  const auto trimmed = trim_white_space(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace kiv
