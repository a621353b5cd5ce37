#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiv::tools_cli {

// A generic JSON value. Objects are maps ordered by the keys' bytes, which is
// also the order in which they are printed; setting a key again replaces it.
struct JsonValue {
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;

  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>
      data;

  JsonValue() : data(nullptr) {}
  JsonValue(std::nullptr_t) : data(nullptr) {}
  JsonValue(bool value) : data(value) {}
  JsonValue(std::int64_t value) : data(value) {}
  JsonValue(std::uint64_t value) : data(value) {}
  JsonValue(double value) : data(value) {}
  JsonValue(std::string value) : data(std::move(value)) {}
  JsonValue(std::string_view value) : data(std::string(value)) {}
  JsonValue(const char* value) : data(std::string(value)) {}
  JsonValue(Array value) : data(std::move(value)) {}
  JsonValue(Object value) : data(std::move(value)) {}

  const Object* as_object() const { return std::get_if<Object>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
};

// The member `key` of an object value, or null when the value is no object or
// lacks the key.
inline const JsonValue* json_member(const JsonValue& value, std::string_view key) {
  const auto* object = value.as_object();
  if (object == nullptr) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &found->second;
}

// The member `key` when it holds a string.
inline const std::string* json_string_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = json_member(value, key);
  return member == nullptr ? nullptr : member->as_string();
}

// A JSON array of strings, in the given order.
inline JsonValue json_string_array(const std::vector<std::string>& items) {
  JsonValue::Array array;
  array.reserve(items.size());
  for (const auto& item : items) array.emplace_back(item);
  return array;
}

}  // namespace kiv::tools_cli
