#pragma once

// Helpers of the record tests: decode outcomes as text, decoded records, and a field-by-field
// comparison of two records through their descriptions.
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "records/decode.hpp"

namespace kiv::testing {

// "ok", or the whole error text of the decode.
template <class T>
std::string outcome(std::string_view json_text) {
  auto decoded = records::decode<T>(Json::parse(json_text));
  return decoded ? "ok" : decoded.error();
}

// The decoded value; a failed decode throws, which fails the test with the error text.
template <class T>
T decoded(std::string_view json_text) {
  auto result = records::decode<T>(Json::parse(json_text));
  if (!result) throw std::runtime_error("decode of " + std::string(json_text) + " failed: " + result.error());
  return std::move(*result);
}

struct DecodeCase {
  std::string (*decode)(std::string_view);
  std::string_view input;
  std::string_view expected;
};

// Whether two values hold the same content, records compared field by field.
template <class T>
bool same_value(const T& a, const T& b) {
  if constexpr (records::Record<T>) {
    const auto schema = describe_record(std::type_identity<T>{});
    return std::apply([&](const auto&... field) { return (same_value(a.*field.member, b.*field.member) && ...); },
                      schema.fields);
  } else if constexpr (records::IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same_value(*a, *b);
  } else if constexpr (records::IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  } else {
    return a == b;
  }
}

}  // namespace kiv::testing
