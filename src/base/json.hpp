#pragma once

// JSON values of the core. Objects are ordered maps, so members always come out in
// ascending byte order of their keys; integers, unsigned integers and floats stay distinct.
#include <nlohmann/json.hpp>

namespace kiv {

using Json = nlohmann::json;

}  // namespace kiv
