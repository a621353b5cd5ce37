/*
 * Runs a table of composition data through summarize_comp_for_craft and compares the whole answer,
 * so a key that should be absent counts as much as a wrong value. comp_data builds the well-formed
 * inputs, and the malformed ones are written out in the table.
 */
#include "tools/comp_summary.hpp"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Sets numLayers from the list itself, so cases built here never fail on the count; the mismatch
// cases have to avoid this helper.
Json comp_data(const Json& layers, Json comp = Json{{"width", 1920}, {"height", 1080}, {"frameRate", 29.97}}) {
  comp["numLayers"] = layers.is_array() ? layers.size() : 0;
  return Json{{"comp", comp}, {"layers", layers}};
}

// A key is left out when the layers do not settle it, which differs from answering false.
TEST(CompSummary, SaysOnlyWhatTheLayersShowForCertain) {
  struct Case {
    const char* name;
    Json data;
    Json expected;
  };
  const Json full_comp = {{"fps", 29.97}, {"h", 1080}, {"w", 1920}};
  // In the plain 2D case the second layer has no type, so it could be text or a camera and both
  // keys are missing; it lists no expressionProperties, so hasExpressions is missing too, while
  // is3D is false because both layers say so. One positive layer is enough for true, and a camera
  // makes is3D true even with threeD false. A frame rate of 0 drops the whole comp entry, and a
  // numLayers of 2 for one layer, or of 1.0, empties the answer.
  const Case cases[] = {
      {"no layers", comp_data(Json::array()),
       {{"layerCount", 0}, {"hasText", false}, {"hasCamera", false}, {"is3D", false}, {"hasExpressions", false},
        {"comp", full_comp}}},
      {"text and camera",
       comp_data(Json::array({{{"type", "text"}, {"threeD", false}},
                              {{"type", "camera"}, {"threeD", false}, {"expressionProperties", {"p"}}}})),
       {{"layerCount", 2}, {"hasText", true}, {"hasCamera", true}, {"is3D", true}, {"hasExpressions", true},
        {"comp", full_comp}}},
      {"plain 2D layers, one without a type",
       comp_data(Json::array({{{"type", "shape"}, {"threeD", false}, {"expressionProperties", Json::array()}},
                              {{"threeD", false}}})),
       {{"layerCount", 2}, {"is3D", false}, {"comp", full_comp}}},
      {"a 3D layer; one layer without threeD",
       comp_data(Json::array({{{"type", "shape"}, {"threeD", true}}, {{"type", "light"}}})),
       {{"layerCount", 2}, {"hasText", false}, {"hasCamera", false}, {"is3D", true}, {"comp", full_comp}}},
      {"unknown 3D state", comp_data(Json::array({{{"type", "shape"}}})),
       {{"layerCount", 1}, {"hasText", false}, {"hasCamera", false}, {"comp", full_comp}}},
      {"bad frame rate", comp_data(Json::array(), Json{{"width", 10}, {"height", 10}, {"frameRate", 0}}),
       {{"layerCount", 0}, {"hasText", false}, {"hasCamera", false}, {"is3D", false}, {"hasExpressions", false}}},
      {"count mismatch", Json{{"comp", {{"numLayers", 2}}}, {"layers", Json::array({Json::object()})}},
       Json::object()},
      {"count as a float", Json{{"comp", {{"numLayers", 1.0}}}, {"layers", Json::array({Json::object()})}},
       Json::object()},
      {"a layer that is no object", Json{{"comp", {{"numLayers", 1}}}, {"layers", Json::array({1})}}, Json::object()},
      {"no data", nullptr, Json::object()},
  };
  // The case name is printed on failure, as one failing row does not stop the others.
  for (const auto& c : cases) EXPECT_EQ(summarize_comp_for_craft(c.data), c.expected) << c.name;
}

}  // namespace
}  // namespace kiv
