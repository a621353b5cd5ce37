#include "base/bounded_json.hpp"

#include <utility>

#include "base/json_dom_builder.hpp"
#include "base/json_scanner.hpp"

namespace kiv {

std::expected<Json, std::string> parse_bounded_json(std::string_view text) {
  Json result;
  {
    JsonDomBuilder builder(result);
    if (scan_json(text, builder)) return result;
  }
  // Declined by our scanner. The library takes a NUL byte for the end of the text and would
  // keep what came before it; no JSON text holds one (inside a string it must be escaped).
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string(kJsonHoldsNul));
  // Otherwise the library reads the text again for its verdict and message.
  result = Json();
  JsonDomBuilder builder(result);
  if (!Json::sax_parse(text, &builder)) return std::unexpected(std::move(builder).error());
  return result;
}

Json parse_bounded_json_or_discarded(std::string_view text) {
  auto parsed = parse_bounded_json(text);
  return parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
}

}  // namespace kiv
