#include "store/store_json.hpp"

#include "base/sha256.hpp"

namespace kiv {

std::expected<std::string, std::string> to_json_text(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<Json, std::string> parse_json_text(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

namespace {

bool numbers_equal(const Json& left, const Json& right) {
  if (left.is_number_float() || right.is_number_float()) {
    return left.is_number_float() && right.is_number_float() && left.get<double>() == right.get<double>();
  }
  if (left.is_number_unsigned() && right.is_number_unsigned()) return left.get<std::uint64_t>() == right.get<std::uint64_t>();
  if (left.is_number_unsigned() || right.is_number_unsigned()) {
    const Json& unsigned_side = left.is_number_unsigned() ? left : right;
    const Json& signed_side = left.is_number_unsigned() ? right : left;
    const auto signed_value = signed_side.get<std::int64_t>();
    return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == unsigned_side.get<std::uint64_t>();
  }
  return left.get<std::int64_t>() == right.get<std::int64_t>();
}

}  // namespace

bool json_equal(const Json& left, const Json& right) {
  if (left.is_number() && right.is_number()) return numbers_equal(left, right);
  if (left.type() != right.type()) return false;
  if (left.is_array()) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (!json_equal(left[i], right[i])) return false;
    }
    return true;
  }
  if (left.is_object()) {
    if (left.size() != right.size()) return false;
    for (auto entry = left.begin(); entry != left.end(); ++entry) {
      const auto other = right.find(entry.key());
      if (other == right.end() || !json_equal(entry.value(), *other)) return false;
    }
    return true;
  }
  return left == right;
}

const Json& member_or_null(const Json& value, std::string_view key) {
  static const Json null_value;
  if (!value.is_object()) return null_value;
  const auto found = value.find(key);
  return found == value.end() ? null_value : *found;
}

std::string recovery_hash(std::string_view text) { return sha256_hex(text); }

}  // namespace kiv
