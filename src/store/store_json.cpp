/*
 * Converts between Json values and the text kept in the store, turning a serialisation exception
 * into an error result.
 */
#include "store/store_json.hpp"

#include "base/bounded_json.hpp"
#include "base/sha256.hpp"

namespace kiv {

std::expected<std::string, std::string> to_json_text(const Json& value) {
  try {
    // dump throws on a string that is not valid UTF-8.
    return value.dump();
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<Json, std::string> parse_json_text(std::string_view text) {
  return parse_bounded_json(text);
}

const Json& member_or_null(const Json& value, std::string_view key) {
  // Static, so the returned reference outlives the call.
  static const Json null_value;
  if (!value.is_object()) return null_value;
  const auto found = value.find(key);
  return found == value.end() ? null_value : *found;
}

std::string recovery_hash(std::string_view text) { return sha256_hex(text); }

}  // namespace kiv
