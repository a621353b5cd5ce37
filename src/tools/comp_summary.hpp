#pragma once

// The compact summary of the active composition that a craft consultation sends along,
// read from the data of a "get_comp_tree" answer.
#include "base/json.hpp"

namespace kiv {

// {layerCount, hasText, hasCamera, is3D, hasExpressions, comp {w, h, fps}}, each member
// only when the layers say so for certain; the empty object unless `comp.numLayers`
// matches a `layers` array of objects.
Json summarize_comp_for_craft(const Json& data);

}  // namespace kiv
