/*
 * Parses the JSON part of a binary glTF, walks the node tree of the chosen scene and reports its
 * triangle count and bounding box. The entry function checks the header, picks the scene and
 * starts the walk at each root; every node visited combines its own matrix with its parent's, adds
 * its mesh and then recurses into its children. One GlbWalk is passed by reference through the
 * whole walk and gathers the results, so its box has to start at plus and minus infinity. The
 * first error ends the walk and is passed up.
 */
#include "media/glb_model.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "backend/backend_error.hpp"
#include "base/bounded_json.hpp"

namespace kiv {
namespace {

constexpr std::uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kJsonChunkType = 0x4E4F534A;  // "JSON"
// The file header takes 12 bytes, and the length and type of the first chunk take 8 more, so the
// JSON text starts at this offset.
constexpr std::size_t kGlbHeaderBytes = 20;
constexpr std::uint64_t kTrianglesMode = 4;

constexpr GlbMatrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(backend_command_error("invalid_glb", message, std::nullopt, false));
}

// Reads little-endian by shifting single bytes, so neither the byte order of the host nor
// alignment matters. The caller must already have checked that four bytes exist at the offset.
std::uint32_t read_u32(std::string_view bytes, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A JSON integer (not a fractional form) that is zero or more.
std::optional<std::uint64_t> index_value(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A number can be stored as signed without being negative, so the sign is tested before the
  // conversion to unsigned.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

// A missing key and a value that is no object both give nullptr, so lookups need no type check of
// their own. The pointer refers into the document and is valid only while that lives unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Accepts the nullptr that member may return, so the two calls can be nested directly.
const Json* element(const Json* array, std::uint64_t index) {
  if (array == nullptr || !array->is_array() || index >= array->size()) return nullptr;
  return &(*array)[index];
}

std::optional<double> finite_number(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// Exactly `count` finite numbers.
template <std::size_t N>
std::optional<std::array<double, N>> numbers(const Json& value) {
  if (!value.is_array() || value.size() != N) return std::nullopt;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto number = finite_number(value[i]);
    if (!number) return std::nullopt;
    out[i] = *number;
  }
  return out;
}

// Absent or null gives the default; otherwise exactly three finite numbers.
std::expected<std::array<double, 3>, std::string> three_numbers(const Json* value, std::array<double, 3> fallback) {
  if (value == nullptr || value->is_null()) return fallback;
  if (auto read = numbers<3>(*value)) return *read;
  return fail(kInvalidModelBounds);
}

// With column-major storage, row r of column c lies at c * 4 + r; a shift along x is therefore at
// index 12. The product applies b first and a second, which is why the parent's matrix is passed
// as a.
GlbMatrix multiply(const GlbMatrix& a, const GlbMatrix& b) {
  GlbMatrix out{};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      out[column * 4 + row] = sum;
    }
  }
  return out;
}

// A matrix array takes precedence, and translation, rotation and scale are then not looked at.
// Without one, the result scales first, then rotates, then shifts, with defaults that change
// nothing. A matrix or rotation that is not an array counts as absent, whereas a translation or
// scale of the wrong type is an error.
std::expected<GlbMatrix, std::string> local_matrix(const Json& node) {
  if (const Json* matrix = member(node, "matrix"); matrix && matrix->is_array()) {
    if (auto values = numbers<16>(*matrix)) return *values;
    return fail(kModelNotVerified);
  }
  auto t = three_numbers(member(node, "translation"), {0, 0, 0});
  if (!t) return std::unexpected(std::move(t.error()));
  auto s = three_numbers(member(node, "scale"), {1, 1, 1});
  if (!s) return std::unexpected(std::move(s.error()));
  std::array<double, 4> q = {0, 0, 0, 1};
  if (const Json* rotation = member(node, "rotation"); rotation && rotation->is_array()) {
    auto values = numbers<4>(*rotation);
    if (!values) return fail(kModelNotVerified);
    q = *values;
  }
  const auto [x, y, z, w] = q;
  const auto [sx, sy, sz] = *s;
  // Each line of four is one column: a column of the rotation times the scale of that axis. For a
  // quarter turn about z, q is about (0, 0, 0.7071, 0.7071), and with unit scale the first column
  // becomes (0, 1, 0), so the x axis turns onto y.
  return GlbMatrix{sx * (1 - 2 * y * y - 2 * z * z), sx * (2 * x * y + 2 * z * w), sx * (2 * x * z - 2 * y * w), 0,
                   sy * (2 * x * y - 2 * z * w), sy * (1 - 2 * x * x - 2 * z * z), sy * (2 * y * z + 2 * x * w), 0,
                   sz * (2 * x * z + 2 * y * w), sz * (2 * y * z - 2 * x * w), sz * (1 - 2 * x * x - 2 * y * y), 0,
                   (*t)[0], (*t)[1], (*t)[2], 1};
}

// Carries all eight corners through the matrix, because after a rotation the extremes need not
// come from low and high. The bits of the corner number choose the sides: 5 is binary 101 and
// takes high x, low y and high z. A box from (0, 0, 0) to (2, 1, 1) turned a quarter about z spans
// -1 to 0 in x and 0 to 2 in y.
void fold_box(const GlbMatrix& m, const std::array<double, 3>& low, const std::array<double, 3>& high, GlbWalk& walk) {
  for (int corner = 0; corner < 8; ++corner) {
    const double x = (corner & 1) ? high[0] : low[0];
    const double y = (corner & 2) ? high[1] : low[1];
    const double z = (corner & 4) ? high[2] : low[2];
    for (int axis = 0; axis < 3; ++axis) {
      const double value = m[axis] * x + m[4 + axis] * y + m[8 + axis] * z + m[12 + axis];
      // A NaN compares false both ways and so leaves the running values as they are.
      if (value < walk.min[axis]) walk.min[axis] = value;
      if (value > walk.max[axis]) walk.max[axis] = value;
    }
  }
}

// Counts the triangles from the index accessor if the primitive names one, otherwise from the
// positions: 4 positions with 6 indices make 2 triangles. The box is taken from the POSITION
// accessor in both cases.
std::expected<void, std::string> add_primitive(const Json& document, const Json& primitive, const GlbMatrix& world,
                                               GlbWalk& walk) {
  // In glTF a missing mode means triangles, so this refuses only a mode that could be read and is
  // a different one.
  if (const auto mode = index_value(member(primitive, "mode")); mode && *mode != kTrianglesMode) {
    return fail(kModelNotVerified);
  }
  const Json* attributes = member(primitive, "attributes");
  const auto position_index = index_value(attributes ? member(*attributes, "POSITION") : nullptr);
  if (!position_index) return fail(kModelNotVerified);
  const Json* accessors = member(document, "accessors");
  const Json* position = element(accessors, *position_index);
  const Json* counting = position;
  // An index beyond the accessors gives nullptr here, and the count check below then refuses the
  // primitive.
  if (const auto indices = index_value(member(primitive, "indices"))) counting = element(accessors, *indices);
  const auto count = index_value(counting ? member(*counting, "count") : nullptr);
  if (!count || *count % 3 != 0) return fail(kModelNotVerified);
  const Json* low = position ? member(*position, "min") : nullptr;
  const Json* high = position ? member(*position, "max") : nullptr;
  if (!low || low->is_null() || !high || high->is_null()) return fail(kModelNotVerified);
  // Compares with the room left before adding, since an unsigned sum would wrap round without
  // notice.
  if (*count / 3 > std::numeric_limits<std::uint64_t>::max() - walk.faces) return fail(kModelNotVerified);
  walk.faces += *count / 3;
  // Absent and null bounds were refused above, so the empty fallback is not used. Bounds of the
  // wrong shape get the other message, kInvalidModelBounds.
  auto min = three_numbers(low, {});
  if (!min) return std::unexpected(std::move(min.error()));
  auto max = three_numbers(high, {});
  if (!max) return std::unexpected(std::move(max.error()));
  for (int axis = 0; axis < 3; ++axis) {
    // Equal values pass, so a flat shape with no thickness along an axis is accepted.
    if ((*min)[axis] > (*max)[axis]) return fail(kModelNotVerified);
  }
  fold_box(world, *min, *max, walk);
  return {};
}

// A node without a mesh index adds nothing and is no error, as with nodes that only group others.
// An index that leads to no primitives array fails.
std::expected<void, std::string> add_mesh(const Json& document, const Json& node, const GlbMatrix& world,
                                          GlbWalk& walk) {
  const auto mesh = index_value(member(node, "mesh"));
  if (!mesh) return {};
  const Json* found = element(member(document, "meshes"), *mesh);
  const Json* primitives = found ? member(*found, "primitives") : nullptr;
  if (!primitives || !primitives->is_array()) return fail(kModelNotVerified);
  for (const Json& primitive : *primitives) {
    if (auto added = add_primitive(document, primitive, world, walk); !added) return added;
  }
  return {};
}

// The JSON chunk as one document; only JSON white space may follow it.
std::optional<Json> parse_json_chunk(std::string_view chunk) {
  // No JSON text holds a NUL byte, but the reader would take one as the end of its input.
  if (chunk.find('\0') != std::string_view::npos) return std::nullopt;
  Json document = parse_bounded_json_or_discarded(chunk);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

}  // namespace

// Walks depth first, with walk.path holding the nodes from the root down to the current one. An
// error returns without removing them, so a GlbWalk must not be used again after a failure.
std::expected<void, std::string> accumulate_glb_node_bounds(const Json& document, std::uint64_t node,
                                                            const GlbMatrix& parent_world, GlbWalk& walk) {
  // Only ancestors are compared, so a cycle is refused while a node shared by two parents is
  // counted under each.
  if (std::ranges::find(walk.path, node) != walk.path.end()) return fail(kModelNotVerified);
  if (walk.path.size() >= kMaxGlbNodeDepth) return fail(kModelNotVerified);
  // The depth limit alone does not bound the work: in a chain of 21 nodes that each list the next
  // one twice, the last would be reached 1,048,576 times.
  if (++walk.visits > kMaxGlbNodeVisits) return fail(kModelNotVerified);
  const Json* entry = element(member(document, "nodes"), node);
  if (!entry || !entry->is_object()) return fail(kModelNotVerified);
  walk.path.push_back(node);
  auto local = local_matrix(*entry);
  if (!local) return std::unexpected(std::move(local.error()));
  const GlbMatrix world = multiply(parent_world, *local);
  if (auto added = add_mesh(document, *entry, world, walk); !added) return added;
  if (const Json* children = member(*entry, "children"); children && children->is_array()) {
    for (const Json& child : *children) {
      const auto index = index_value(&child);
      if (!index) return fail(kModelNotVerified);
      if (auto walked = accumulate_glb_node_bounds(document, *index, world, walk); !walked) return walked;
    }
  }
  // Takes the node off again so that a later branch may reach it without being mistaken for a
  // cycle.
  walk.path.pop_back();
  return {};
}

// Each size test stands before the read it protects, because read_u32 checks nothing itself.
std::expected<Json, std::string> verify_glb_model(std::string_view bytes) {
  if (bytes.size() < 4 || read_u32(bytes, 0) != kGlbMagic) return fail(kModelNotVerified);
  if (bytes.size() < 8 || read_u32(bytes, 4) != 2) return fail(kModelNotVerified);
  // The length in the header must match exactly, so a truncated file and one with extra bytes at
  // the end are both refused.
  if (bytes.size() < 12 || read_u32(bytes, 8) != bytes.size()) return fail(kModelNotVerified);
  if (bytes.size() < kGlbHeaderBytes || read_u32(bytes, 16) != kJsonChunkType) return fail(kModelNotVerified);
  // Kept in 64 bits so that adding the header size cannot wrap, even for a length close to the
  // 32-bit maximum.
  const std::uint64_t chunk_length = read_u32(bytes, 12);
  if (kGlbHeaderBytes + chunk_length > bytes.size()) return fail(kModelNotVerified);
  const auto document = parse_json_chunk(bytes.substr(kGlbHeaderBytes, chunk_length));
  if (!document) return fail(kModelNotVerified);

  // The first scene is used when the document names none.
  std::uint64_t scene_index = 0;
  if (const auto chosen = index_value(member(*document, "scene"))) scene_index = *chosen;
  const Json* scene = element(member(*document, "scenes"), scene_index);
  const Json* roots = scene ? member(*scene, "nodes") : nullptr;
  if (!roots || !roots->is_array() || roots->empty()) return fail(kModelNotVerified);

  GlbWalk walk;
  walk.min.fill(std::numeric_limits<double>::infinity());
  walk.max.fill(-std::numeric_limits<double>::infinity());
  for (const Json& root : *roots) {
    const auto index = index_value(&root);
    if (!index) return fail(kModelNotVerified);
    if (auto walked = accumulate_glb_node_bounds(*document, *index, kIdentity, walk); !walked) {
      return std::unexpected(std::move(walked.error()));
    }
  }
  if (walk.faces == 0) return fail(kModelNotVerified);
  for (int axis = 0; axis < 3; ++axis) {
    // Catches coordinates that overflowed to infinity, and an axis where only NaN values came up
    // and the starting infinities remain.
    if (!std::isfinite(walk.min[axis]) || !std::isfinite(walk.max[axis])) return fail(kModelNotVerified);
  }
  const Json size = {walk.max[0] - walk.min[0], walk.max[1] - walk.min[1], walk.max[2] - walk.min[2]};
  return Json{{"faces", walk.faces},
              {"bounds", {{"min", {walk.min[0], walk.min[1], walk.min[2]}},
                          {"max", {walk.max[0], walk.max[1], walk.max[2]}},
                          {"size", size}}}};
}

}  // namespace kiv
