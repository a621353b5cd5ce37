/*
 * Compares two JSON trees recursively, requiring equal types at each level except that an integer
 * may be stored signed on one side and unsigned on the other.
 */
#include "base/json_strict_equal.hpp"

#include <cstdint>

namespace kiv {
namespace {

// The library answers true here for unsigned integers too.
bool is_integer(const Json& value) { return value.is_number_integer(); }

bool integers_equal(const Json& left, const Json& right) {
  const bool left_unsigned = left.is_number_unsigned();
  const bool right_unsigned = right.is_number_unsigned();
  if (left_unsigned == right_unsigned) {
    return left_unsigned ? left.get<std::uint64_t>() == right.get<std::uint64_t>()
                         : left.get<std::int64_t>() == right.get<std::int64_t>();
  }
  const auto signed_value = left_unsigned ? right.get<std::int64_t>() : left.get<std::int64_t>();
  const auto unsigned_value = left_unsigned ? left.get<std::uint64_t>() : right.get<std::uint64_t>();
  // The sign is tested before the cast, which would turn -1 into 18446744073709551615 and match
  // that unsigned value.
  return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == unsigned_value;
}

}  // namespace

bool json_strict_equal(const Json& left, const Json& right) {
  if (is_integer(left) && is_integer(right)) return integers_equal(left, right);
  // Without this, the library's own comparison below would call 1 and 1.0 equal.
  if (left.type() != right.type()) return false;
  if (left.is_object()) {
    if (left.size() != right.size()) return false;
    // Keys are unique, so equal sizes and finding each left key on the right prove the same key
    // set.
    for (auto entry = left.begin(); entry != left.end(); ++entry) {
      const auto other = right.find(entry.key());
      if (other == right.end() || !json_strict_equal(entry.value(), *other)) return false;
    }
    return true;
  }
  if (left.is_array()) {
    if (left.size() != right.size()) return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
      if (!json_strict_equal(left[index], right[index])) return false;
    }
    return true;
  }
  return left == right;
}

}  // namespace kiv
