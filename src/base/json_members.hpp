#pragma once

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

// The member when it is a text, else null.
inline const std::string* json_text_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace kiv
