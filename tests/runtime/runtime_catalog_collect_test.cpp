#include "runtime/runtime_catalog_collect.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kiv {
namespace {

// Rules of the shape the runtime's listing gives: an entry is internal by a flag, and
// the catalogue entry keeps the name.
const RuntimeCatalogRules kRules{
    [](const Json& tool) { return tool.value("internal", false); },
    [](const Json& tool) { return Json{{"name", tool.value("name", "")}}; },
};

std::vector<Json> names(std::initializer_list<const char*> list) {
  std::vector<Json> out;
  for (const char* name : list) out.push_back(Json{{"name", name}});
  return out;
}

TEST(CollectRuntimeCatalogEntries, DropsInternalToolsAndKeepsOrderAndRepeats) {
  struct Case {
    std::vector<Json> tools;
    std::vector<Json> expected;
  };
  const Json internal_a = Json::parse(R"({"name":"a","internal":true})");
  const Json internal_b = Json::parse(R"({"name":"b","internal":true})");
  const std::vector<Case> cases = {
      {{}, {}},
      {{internal_a, internal_b}, {}},
      {{Json{{"name", "z"}}, internal_a, Json{{"name", "c"}}, Json{{"name", "z"}}}, names({"z", "c", "z"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect_runtime_catalog_entries(c.tools, kRules), c.expected);
  }
}

}  // namespace
}  // namespace kiv
