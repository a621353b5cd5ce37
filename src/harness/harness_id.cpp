/*
 * Tests the type before reading the text, so get_ref never meets a non-string.
 */
#include "harness/harness_id.hpp"

namespace kiv {

Json harness_id_value(const Json& value) {
  if (value.is_string() && is_valid_harness_id(value.get_ref<const std::string&>())) return value;
  return nullptr;
}

}  // namespace kiv
