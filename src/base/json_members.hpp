#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

// The member of an object, or null when the value is no object or lacks it.
inline const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A copy of the member, or null when the value is no object or lacks it.
inline Json json_member_or_null(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value ? *value : Json();
}

// The member itself, or a shared null when the value is no object or lacks it; for reads
// on a hot path, where a copy would cost more than the read.
inline const Json& json_member_ref(const Json& object, std::string_view key) {
  static const Json null_value;
  const Json* value = json_member(object, key);
  return value ? *value : null_value;
}

// The member when it is a text, else null.
inline const std::string* json_text_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The value as an unsigned 64-bit integer when it is a non-negative integer number (no
// fraction, whichever way it was stored), else nothing.
inline std::optional<std::uint64_t> json_unsigned_value(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// The member as an unsigned integer, or nothing when absent or of another kind.
inline std::optional<std::uint64_t> json_unsigned_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value ? json_unsigned_value(*value) : std::nullopt;
}

}  // namespace kiv
