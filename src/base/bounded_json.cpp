#include "base/bounded_json.hpp"

#include <utility>

namespace kiv {
namespace {

// nlohmann's own tree builder behind a depth count: the parse stops at the first container
// that would open deeper than the limit, so no deeper value is ever built.
class BoundedDomReader {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit BoundedDomReader(Json& result) : builder_(result, false) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const string_t& text) { return builder_.number_float(value, text); }
  bool string(string_t& value) { return builder_.string(value); }
  bool binary(binary_t& value) { return builder_.binary(value); }
  bool key(string_t& value) { return builder_.key(value); }
  bool start_object(std::size_t elements) { return open() && builder_.start_object(elements); }
  bool end_object() { return close() && builder_.end_object(); }
  bool start_array(std::size_t elements) { return open() && builder_.start_array(elements); }
  bool end_array() { return close() && builder_.end_array(); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    error_ = error.what();
    return false;
  }

  std::string error() && { return too_deep_ ? std::string(kJsonTooDeep) : std::move(error_); }

 private:
  bool open() {
    too_deep_ = ++depth_ > kMaxJsonDepth;
    return !too_deep_;
  }
  bool close() {
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

std::expected<Json, std::string> parse_bounded_json(std::string_view text) {
  Json result;
  BoundedDomReader reader(result);
  if (!Json::sax_parse(text, &reader)) return std::unexpected(std::move(reader).error());
  return result;
}

Json parse_bounded_json_or_discarded(std::string_view text) {
  auto parsed = parse_bounded_json(text);
  return parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
}

}  // namespace kiv
