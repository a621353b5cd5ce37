#pragma once

// Typed records read from JSON values by one set of rules.
//
// A record is a plain struct plus a description found by argument-dependent lookup:
//
//   struct BackendGetImageJobRequest { std::string jobId; };
//   inline auto describe_record(std::type_identity<BackendGetImageJobRequest>) {
//     using R = BackendGetImageJobRequest;
//     return record<R>("BackendGetImageJobRequest", required("jobId", &R::jobId));
//   }
//
// The member's C++ type is its kind: std::string (text), bool, std::uint8_t/16/32/64 and
// std::int32_t/64 (integers), float/double, std::vector<K> (list), std::optional<K>
// (null is absent), Json (any value), another record, or an enumeration described by
// describe_enum. A record decodes from an object by key or from an array by position.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "records/decode_error.hpp"

namespace kiv::records {

template <class T>
using Decoded = std::expected<T, std::string>;

enum class Presence { required, optional, defaulted };
enum class UnknownKeys { ignore, refuse };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
  M (*make_default)() = nullptr;
};

// The key must be present (null is decoded like any other value).
template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::required};
}

// A missing key or null leaves the field absent; in the array form the element is needed.
template <class R, class M>
constexpr Field<R, std::optional<M>> optional(std::string_view key, std::optional<M> R::*member) {
  return {key, member, Presence::optional};
}

// A missing key, or an array that ends before the field, gives the default: the one
// make_default builds, else the empty value of the kind (false, 0, empty list, null, absent).
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member, M (*make_default)() = nullptr) {
  return {key, member, Presence::defaulted, make_default};
}

template <class R, class M>
M default_of(const Field<R, M>& field) {
  return field.make_default ? field.make_default() : M{};
}

template <class R, class... Fields>
struct Schema {
  std::string_view name;
  UnknownKeys unknown_keys;
  std::tuple<Fields...> fields;
  std::array<std::string_view, sizeof...(Fields)> keys;
};

// A record that ignores keys it does not declare.
template <class R, class... Fields>
constexpr auto record(std::string_view name, Fields... fields) {
  return Schema<R, Fields...>{name, UnknownKeys::ignore, {fields...}, {fields.key...}};
}

// A record that refuses keys it does not declare.
template <class R, class... Fields>
constexpr auto strict_record(std::string_view name, Fields... fields) {
  return Schema<R, Fields...>{name, UnknownKeys::refuse, {fields...}, {fields.key...}};
}

template <class E>
struct Variant {
  std::string_view name;
  E value;
};

template <class T>
concept Record = requires { describe_record(std::type_identity<T>{}); };

template <class T>
concept Enumeration = std::is_enum_v<T> && requires { describe_enum(std::type_identity<T>{}); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class I>
constexpr std::string_view integer_kind_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else static_assert(sizeof(I) == 0, "unsupported integer kind");
}

// Variant names of an enumeration, in declaration order.
template <Enumeration E>
std::vector<std::string_view> variant_names() {
  std::vector<std::string_view> names;
  for (const auto& variant : describe_enum(std::type_identity<E>{})) names.push_back(variant.name);
  return names;
}

namespace detail {

// J is `const Json` for a borrowed decode and `Json` for an owned one, whose texts,
// lists and values are moved into the record.
template <class J>
constexpr bool owned = !std::is_const_v<J>;

template <class T, class J>
Decoded<T> decode_value(J& value);

template <class I, class J>
Decoded<I> decode_integer(J& value) {
  constexpr auto name = integer_kind_name<I>();
  if (value.type() == Json::value_t::number_unsigned) {
    const auto number = value.template get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(number);
    return std::unexpected(invalid_value(value, name));
  }
  if (value.type() == Json::value_t::number_integer) {
    const auto number = value.template get<std::int64_t>();
    if (std::in_range<I>(number)) return static_cast<I>(number);
    return std::unexpected(invalid_value(value, name));
  }
  return std::unexpected(invalid_type(value, name));
}

// Rounds to the nearest single-precision value; a number beyond its range becomes an
// infinity of the same sign, as rounding to nearest does, rather than an undefined cast.
inline float narrow_to_float(double number) {
  constexpr double largest = std::numeric_limits<float>::max();
  // Halfway between the largest float and the next power of two: from here on, and at the
  // tie itself (the largest float's last bit is odd), rounding gives an infinity.
  constexpr double overflow_from = 0x1.ffffffp127;
  if (std::isfinite(number) && std::fabs(number) > largest) {
    const float magnitude =
        std::fabs(number) >= overflow_from ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return std::signbit(number) ? -magnitude : magnitude;
  }
  return static_cast<float>(number);
}

template <Enumeration E, class J>
Decoded<E> decode_enum(J& value) {
  const auto variants = describe_enum(std::type_identity<E>{});
  auto named = [&](const std::string& name) -> Decoded<E> {
    for (const auto& variant : variants) {
      if (variant.name == name) return variant.value;
    }
    const auto names = variant_names<E>();
    return std::unexpected(unknown_variant(name, names));
  };
  if (value.is_string()) return named(value.template get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(invalid_value_words("map", "map with a single key"));
    const auto entry = value.begin();
    auto variant = named(entry.key());
    if (!variant) return variant;
    if (!entry.value().is_null()) return std::unexpected(invalid_type(entry.value(), "unit"));
    return variant;
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

// Calls visit(field, index) for each field until it returns false.
template <class Fields, class Visit>
void for_each_field(Fields& fields, Visit&& visit) {
  std::apply(
      [&](auto&... field) {
        std::size_t index = 0;
        (visit(field, index++) && ...);
      },
      fields);
}

template <class R, class Schema, class J>
Decoded<R> decode_object(const Schema& schema, J& value) {
  R result{};
  std::array<bool, std::tuple_size_v<decltype(schema.fields)>> seen{};
  std::optional<std::string> error;
  for (auto entry = value.begin(); entry != value.end() && !error; ++entry) {
    bool declared = false;
    for_each_field(schema.fields, [&](const auto& field, std::size_t index) {
      if (field.key != entry.key()) return true;
      declared = true;
      seen[index] = true;
      using Member = std::remove_reference_t<decltype(result.*field.member)>;
      auto decoded = decode_value<Member>(entry.value());
      if (decoded) {
        result.*field.member = std::move(*decoded);
      } else {
        error = std::move(decoded.error());
      }
      return false;
    });
    if (!declared && schema.unknown_keys == UnknownKeys::refuse) {
      error = unknown_field(entry.key(), schema.keys);
    }
  }
  if (error) return std::unexpected(std::move(*error));

  for_each_field(schema.fields, [&](const auto& field, std::size_t index) {
    if (seen[index]) return true;
    if (field.presence == Presence::required) {
      error = missing_field(field.key);
      return false;
    }
    if (field.presence == Presence::defaulted) result.*field.member = default_of(field);
    return true;
  });
  if (error) return std::unexpected(std::move(*error));
  return result;
}

template <class R, class Schema, class J>
Decoded<R> decode_array(const Schema& schema, J& value) {
  R result{};
  const std::size_t length = value.size();
  constexpr std::size_t count = std::tuple_size_v<decltype(schema.fields)>;
  std::optional<std::string> error;
  for_each_field(schema.fields, [&](const auto& field, std::size_t index) {
    if (index < length) {
      using Member = std::remove_reference_t<decltype(result.*field.member)>;
      auto decoded = decode_value<Member>(value[index]);
      if (!decoded) {
        error = std::move(decoded.error());
        return false;
      }
      result.*field.member = std::move(*decoded);
      return true;
    }
    if (field.presence == Presence::defaulted) {
      result.*field.member = default_of(field);
      return true;
    }
    error = invalid_length(index, record_length_words(schema.name, count));
    return false;
  });
  if (error) return std::unexpected(std::move(*error));
  if (length > count) return std::unexpected(invalid_length(length, "fewer elements in array"));
  return result;
}

template <Record R, class J>
Decoded<R> decode_record(J& value) {
  const auto schema = describe_record(std::type_identity<R>{});
  if (value.is_object()) return decode_object<R>(schema, value);
  if (value.is_array()) return decode_array<R>(schema, value);
  return std::unexpected(invalid_type(value, "struct " + std::string(schema.name)));
}

template <class T, class J>
Decoded<T> decode_value(J& value) {
  if constexpr (std::is_same_v<T, Json>) {
    if constexpr (owned<J>) return std::move(value);
    else return value;
  } else if constexpr (IsOptional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = decode_value<typename T::value_type>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    if constexpr (owned<J>) return std::move(value.template get_ref<std::string&>());
    else return value.template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.template get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    return decode_integer<T>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, std::is_same_v<T, float> ? "f32" : "f64"));
    if constexpr (std::is_same_v<T, float>) return narrow_to_float(value.template get<double>());
    else return value.template get<double>();
  } else if constexpr (IsVector<T>::value) {
    // A page call's file content may arrive already read into a byte buffer.
    if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
      if (value.is_binary()) {
        if constexpr (owned<J>) return std::move(static_cast<T&>(value.get_binary()));
        else return T(value.get_binary());
      }
    }
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    T list;
    list.reserve(value.size());
    for (auto& element : value) {
      auto decoded = decode_value<typename T::value_type>(element);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      list.push_back(std::move(*decoded));
    }
    return list;
  } else if constexpr (Enumeration<T>) {
    return decode_enum<T>(value);
  } else if constexpr (Record<T>) {
    return decode_record<T>(value);
  } else {
    static_assert(sizeof(T) == 0, "no decoding rule for this type");
  }
}

}  // namespace detail

// Decodes a value the caller keeps; the record holds its own copies.
template <class T>
Decoded<T> decode(const Json& value) {
  return detail::decode_value<T>(value);
}

// Decodes a value the caller hands over; texts, lists and values move into the record.
template <class T>
Decoded<T> decode(Json&& value) {
  return detail::decode_value<T>(value);
}

// Reads one argument of a page command from its arguments object by key. A failure is
// the command's whole error text; an absent key is null for an optional argument.
template <class T>
Decoded<T> decode_argument(const Json& arguments, std::string_view command, std::string_view key) {
  const auto found = arguments.is_object() ? arguments.find(key) : arguments.end();
  if (!arguments.is_object() || found == arguments.end()) {
    if constexpr (IsOptional<T>::value) {
      return T{};
    } else {
      return std::unexpected(invalid_argument(key, command, missing_argument(command, key)));
    }
  }
  auto decoded = decode<T>(*found);
  if (!decoded) return std::unexpected(invalid_argument(key, command, decoded.error()));
  return decoded;
}

}  // namespace kiv::records
