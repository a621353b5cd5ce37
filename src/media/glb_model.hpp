#pragma once

// Checks that a downloaded 3D model is a sound binary glTF 2.0 file and summarises it:
// the triangle count and the axis-aligned box of the default scene in scene space. Only
// the 20-byte header and the JSON chunk are read; the box comes from the declared min
// and max of each POSITION accessor carried through the node transforms. Pure.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::size_t kMaxGlbNodeDepth = 128;
// Shared nodes are walked once per path that reaches them; this bounds the whole walk.
inline constexpr std::uint64_t kMaxGlbNodeVisits = 100'000;

inline constexpr std::string_view kModelNotVerified = "The model could not be verified.";
inline constexpr std::string_view kInvalidModelBounds = "Invalid model bounds.";

using GlbMatrix = std::array<double, 16>;  // column-major

struct GlbWalk {
  std::vector<std::uint64_t> path;  // the current node and its ancestors
  std::uint64_t faces = 0;
  std::uint64_t visits = 0;
  std::array<double, 3> min;
  std::array<double, 3> max;
};

// {"faces", "bounds": {"min", "max", "size"}} or an "invalid_glb" envelope.
std::expected<Json, std::string> verify_glb_model(std::string_view bytes);

// Walks one node and its descendants into the running count and box.
std::expected<void, std::string> accumulate_glb_node_bounds(const Json& document, std::uint64_t node,
                                                            const GlbMatrix& parent_world, GlbWalk& walk);

}  // namespace kiv
