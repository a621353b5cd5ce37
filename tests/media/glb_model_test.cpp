// Verification of binary glTF models: header faults and the walk's rules on hand-built
// files, and models written by glTF-Transform checked against its own bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/json.hpp"
#include "media/glb_model.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A GLB file around the JSON text, the chunk padded to four bytes with `pad`.
std::string glb(std::string json, char pad = ' ', std::string after_chunk = {}) {
  while (json.size() % 4 != 0) json += pad;
  std::string out = "glTF";
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(20 + json.size() + after_chunk.size()));
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  out += "JSON";
  return out + json + after_chunk;
}

// One scene, one node (with the given members) holding one mesh of one primitive whose
// position accessor spans (-1,-1,-1) to (1,1,1) with 36 vertices.
Json model(Json node = Json::object(), Json primitive = Json::object(), Json accessor = Json::object()) {
  node.emplace("mesh", 0);
  primitive.emplace("attributes", Json{{"POSITION", 0}});
  accessor.emplace("count", 36);
  accessor.emplace("min", Json{-1, -1, -1});
  accessor.emplace("max", Json{1, 1, 1});
  return {{"scenes", {{{"nodes", {0}}}}},
          {"nodes", {node}},
          {"meshes", {{{"primitives", {primitive}}}}},
          {"accessors", {accessor}}};
}

constexpr std::string_view kNotVerified = "The model could not be verified.";
constexpr std::string_view kBadBounds = "Invalid model bounds.";

// The failure message, or "ok".
std::string verdict_of_bytes(std::string_view bytes) {
  auto result = verify_glb_model(bytes);
  if (result) return "ok";
  const Json envelope = Json::parse(result.error());
  EXPECT_EQ(envelope["code"], "invalid_glb");
  EXPECT_EQ(envelope["status"], nullptr);
  EXPECT_EQ(envelope["retryable"], false);
  return envelope["message"];
}

std::string verdict(const Json& document) { return verdict_of_bytes(glb(document.dump())); }

// A chain of `depth` nested nodes, the mesh on the deepest.
Json chain(std::size_t depth) {
  Json document = model();
  Json nodes = Json::array();
  for (std::size_t i = 0; i < depth; ++i) {
    Json node = Json::object();
    if (i + 1 < depth) node["children"] = {i + 1};
    else node["mesh"] = 0;
    nodes.push_back(node);
  }
  document["nodes"] = nodes;
  return document;
}

TEST(GlbModel, HeaderFaultsFail) {
  const std::string good = glb(model().dump());
  ASSERT_EQ(verdict_of_bytes(good), "ok");
  std::string version_1 = good;
  version_1[4] = 1;
  std::string bad_magic = good;
  bad_magic[0] = 'g' + 1;
  std::string not_json = good;
  not_json[16] = 'X';
  std::string chunk_past_end = good;
  chunk_past_end[12] = static_cast<char>(chunk_past_end[12] + 1);
  const std::string cases[] = {
      good.substr(0, 19), "", "glT", bad_magic, version_1, not_json, chunk_past_end,
      good + " ",                  // total length one short of the real length
      good.substr(0, good.size() - 1),
      glb(model().dump() + std::string(4, '\0')),  // zero padding after the document
      glb("{\"a\":\"\xff\"}"),        // invalid UTF-8
      glb("{} {}"),
  };
  for (const auto& bytes : cases) EXPECT_EQ(verdict_of_bytes(bytes), kNotVerified) << bytes.size();
  // A chunk that ends exactly at the end of the file, padded with spaces, passes.
  EXPECT_EQ(verdict_of_bytes(glb(model().dump() + "\n\t\r ")), "ok");
  // A binary chunk after the JSON chunk is not looked at.
  EXPECT_EQ(verdict_of_bytes(glb(model().dump(), ' ', std::string(12, '\x7f'))), "ok");
}

TEST(GlbModel, WalkRules) {
  auto with = [](Json document, const std::string& pointer, Json value) {
    document[Json::json_pointer(pointer)] = std::move(value);
    return document;
  };
  const Json m = model();
  const struct {
    Json document;
    std::string_view expected;
  } cases[] = {
      // scene choice
      {with(m, "/scene", 0), "ok"},
      {with(m, "/scene", 1.5), "ok"},
      {with(m, "/scene", -1), "ok"},
      {with(m, "/scene", 1), kNotVerified},
      {with(m, "/scenes/0/nodes", Json::array()), kNotVerified},
      {with(m, "/scenes/0/nodes", {"0"}), kNotVerified},
      {with(m, "/scenes/0/nodes", {5}), kNotVerified},
      // mode
      {with(m, "/meshes/0/primitives/0/mode", 1), kNotVerified},
      {with(m, "/meshes/0/primitives/0/mode", 4), "ok"},
      {with(m, "/meshes/0/primitives/0/mode", 4.0), "ok"},
      {with(m, "/meshes/0/primitives/0/mode", 1.0), "ok"},
      {with(m, "/meshes/0/primitives/0/mode", "lines"), "ok"},
      // counts
      {with(m, "/accessors/0/count", 7), kNotVerified},
      {with(m, "/accessors/0/count", 0), kNotVerified},
      {with(with(m, "/accessors/0/count", 7), "/meshes/0/primitives/0/indices", 1),
       kNotVerified},  // the index accessor is missing
      {with(with(with(m, "/accessors/0/count", 7), "/meshes/0/primitives/0/indices", 1), "/accessors/1",
            {{"count", 6}}),
       "ok"},
      // accessor bounds and which message
      {with(m, "/accessors/0/min", nullptr), kNotVerified},
      {with(m, "/accessors/0/min", {-1, -1}), kBadBounds},
      {with(m, "/accessors/0/min", {2, -1, -1}), kNotVerified},
      {with(m, "/meshes/0/primitives/0/attributes", Json::object()), kNotVerified},
      {with(m, "/meshes/0/primitives", Json::object()), kNotVerified},
      {with(m, "/meshes/0/primitives", Json::array()), kNotVerified},  // nothing counted
      // transforms
      {with(m, "/nodes/0/translation", nullptr), "ok"},
      {with(m, "/nodes/0/translation", "far"), kBadBounds},
      {with(m, "/nodes/0/scale", {1, 1, 1, 1}), kBadBounds},
      {with(m, "/nodes/0/matrix", Json(std::vector<int>(15, 1))), kNotVerified},
      {with(m, "/nodes/0/rotation", {0, 0, 1}), kNotVerified},
      {with(m, "/nodes/0/rotation", "turn"), "ok"},
      {with(m, "/nodes/0/translation", {1e308, 0, 0}), "ok"},
      {with(m, "/nodes/0/scale", {1e308, 1, 1}), "ok"},
      {with(with(m, "/nodes/0/scale", {1e308, 1, 1}), "/nodes/0/translation", {1e308, 0, 0}),
       kNotVerified},  // a corner overflows to infinity
      // graph
      {with(m, "/nodes/0/children", {0}), kNotVerified},
      {with(with(m, "/nodes/0/children", {1}), "/nodes/1", {{"children", {0}}}), kNotVerified},
      {with(m, "/nodes/0/children", {"1"}), kNotVerified},
      {with(m, "/nodes/0/children", "none"), "ok"},
      {chain(128), "ok"},
      {chain(129), kNotVerified},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.document), c.expected) << c.document.dump();
}

TEST(GlbModel, SummaryCarriesTransformsAndSharedNodes) {
  auto summary = [](const Json& document) {
    auto result = verify_glb_model(glb(document.dump()));
    EXPECT_TRUE(result) << result.error();
    return result.value_or(Json());
  };
  const Json moved = summary(model({{"translation", {10, 0, 0}}}));
  EXPECT_EQ(moved["faces"], 12);
  EXPECT_EQ(moved["bounds"]["min"], Json({9.0, -1.0, -1.0}));
  EXPECT_EQ(moved["bounds"]["max"], Json({11.0, 1.0, 1.0}));
  EXPECT_EQ(moved["bounds"]["size"], Json({2.0, 2.0, 2.0}));

  const double s = std::sqrt(0.5);
  const Json turned = summary(model({{"rotation", {0, 0, s, s}}}));
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(turned["bounds"]["min"][axis].get<double>(), -1.0, 1e-9);
    EXPECT_NEAR(turned["bounds"]["max"][axis].get<double>(), 1.0, 1e-9);
  }

  // One mesh node under two parents: counted twice, under each parent's transform.
  Json shared = model();
  shared["nodes"] = {{{"children", {2}}, {"translation", {-5, 0, 0}}},
                     {{"children", {2}}, {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}}},
                     {{"mesh", 0}}};
  shared["scenes"] = {{{"nodes", {0, 1}}}};
  const Json twice = summary(shared);
  EXPECT_EQ(twice["faces"], 24);
  EXPECT_EQ(twice["bounds"]["min"], Json({-6.0, -1.0, -1.0}));
  EXPECT_EQ(twice["bounds"]["max"], Json({6.0, 1.0, 1.0}));
}

TEST(GlbModel, HostileFilesEndWithinTheBounds) {
  // JSON nested 100,000 levels deep: read without running out of stack, then refused.
  EXPECT_EQ(verdict_of_bytes(glb(std::string(100'000, '[') + std::string(100'000, ']'))), kNotVerified);
  // 60 levels of two nodes that both lead to the next level: 2^60 paths, stopped by the
  // bound on node visits instead of walking them all.
  Json document = model();
  Json nodes = Json::array();
  for (int level = 0; level < 60; ++level) {
    const int next = 2 * (level + 1);
    nodes.push_back({{"children", {next, next + 1}}});
    nodes.push_back({{"children", {next, next + 1}}});
  }
  nodes.push_back({{"mesh", 0}});
  nodes.push_back({{"mesh", 0}});
  document["nodes"] = nodes;
  document["scenes"] = {{{"nodes", {0}}}};
  EXPECT_EQ(verdict(document), kNotVerified);
}

TEST(GlbModel, ModelsWrittenByGltfTransformMatchItsBounds) {
  testing::ScopedTempDir dir;
  const std::string command =
      std::string(KIV_TEST_NODE) + " " + KIV_GLTF_MODEL_WRITER + " '" + dir.path().string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[4096];
  while (const auto count = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, count);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  const Json models = Json::parse(out);
  ASSERT_EQ(models.size(), 3u);
  for (const Json& expected : models) {
    std::ifstream file(expected["file"].get<std::string>(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto summary = verify_glb_model(bytes);
    ASSERT_TRUE(summary) << expected["name"] << " " << summary.error();
    EXPECT_EQ((*summary)["faces"], expected["faces"]) << expected["name"];
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR((*summary)["bounds"]["min"][axis].get<double>(), expected["min"][axis].get<double>(), 1e-5)
          << expected["name"];
      EXPECT_NEAR((*summary)["bounds"]["max"][axis].get<double>(), expected["max"][axis].get<double>(), 1e-5)
          << expected["name"];
    }
  }
}

}  // namespace
}  // namespace kiv
