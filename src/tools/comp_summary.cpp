/*
 * Reduces composition data to a few facts and leaves out those that the data cannot settle, so an
 * absent member means unknown rather than false. The layer list is first checked for completeness;
 * only then are the layer flags judged, followed by the frame size and rate.
 */
#include "tools/comp_summary.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/json_members.hpp"

namespace kiv {
namespace {

bool text_member_is(const Json& layer, std::string_view key, std::string_view value) {
  const std::string* text = json_text_member(layer, key);
  return text && *text == value;
}

// A missing or non-boolean member matches neither true nor false.
bool bool_member_is(const Json& layer, std::string_view key, bool value) {
  const Json* member = json_member(layer, key);
  return member && member->is_boolean() && member->get<bool>() == value;
}

// Refuses a null pointer, non-numbers, NaN, infinities, zero and negative values.
bool is_positive_finite(const Json* value) {
  return value && value->is_number() && std::isfinite(value->get<double>()) && value->get<double>() > 0;
}

// True when some layer matches, false when every layer was judged and none matched,
// absent when some layer could not be judged.
void set_tristate(Json& summary, std::string_view key, const Json& layers, const std::function<bool(const Json&)>& some,
                  const std::function<bool(const Json&)>& judged) {
  // For hasText, layer types "text" and none give true, "shape" and none leave the key out, and
  // "shape" alone gives false. An empty list gives false, as all_of holds for no elements.
  if (std::ranges::any_of(layers, some)) {
    summary[key] = true;
  } else if (std::ranges::all_of(layers, judged)) {
    summary[key] = false;
  }
}

}  // namespace

Json summarize_comp_for_craft(const Json& data) {
  Json summary = Json::object();
  const Json* comp = json_member(data, "comp");
  const Json* layers = json_member(data, "layers");
  const auto count = comp ? json_unsigned_member(*comp, "numLayers") : std::nullopt;
  // A false flag is only justified by the full list, so numLayers 12 with 10 layers delivered
  // yields the empty object.
  if (!count || !layers || !layers->is_array() || layers->size() != *count) return summary;
  if (!std::ranges::all_of(*layers, [](const Json& layer) { return layer.is_object(); })) return summary;

  summary["layerCount"] = *count;
  const auto has_string_type = [](const Json& layer) { return json_text_member(layer, "type") != nullptr; };
  for (const auto& [key, type] : {std::pair{"hasText", "text"}, std::pair{"hasCamera", "camera"}}) {
    set_tristate(
        summary, key, *layers, [type](const Json& layer) { return text_member_is(layer, "type", type); },
        has_string_type);
  }
  // A camera or light proves 3D by its type alone, but false needs a boolean threeD on every
  // layer; one layer without it leaves is3D out.
  set_tristate(
      summary, "is3D", *layers,
      [](const Json& layer) {
        return bool_member_is(layer, "threeD", true) || text_member_is(layer, "type", "camera") ||
               text_member_is(layer, "type", "light");
      },
      [](const Json& layer) {
        const Json* three_d = json_member(layer, "threeD");
        return three_d && three_d->is_boolean();
      });
  const bool has_expressions = std::ranges::any_of(*layers, [](const Json& layer) {
    const Json* properties = json_member(layer, "expressionProperties");
    return properties && properties->is_array() && !properties->empty();
  });
  // A layer without listed expressions proves nothing, so false is claimed only when there are no
  // layers at all.
  if (has_expressions) {
    summary["hasExpressions"] = true;
  } else if (layers->empty()) {
    summary["hasExpressions"] = false;
  }
  const Json* width = json_member(*comp, "width");
  const Json* height = json_member(*comp, "height");
  const Json* frame_rate = json_member(*comp, "frameRate");
  // The three values go in together or not at all; a frame rate of 0 drops width and height too.
  if (is_positive_finite(width) && is_positive_finite(height) && is_positive_finite(frame_rate)) {
    summary["comp"] = Json{{"fps", *frame_rate}, {"h", *height}, {"w", *width}};
  }
  return summary;
}

}  // namespace kiv
