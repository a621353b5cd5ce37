/*
 * Fills a fresh temporary directory for each case with one-byte plain files and checks that an
 * entry like renderD128 counts as a render node, while card0 alone does not.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "shell/gtk/gpu_render_node.hpp"
#include "support/temp_home.hpp"

namespace kiv::gtk {
namespace {

TEST(GpuRenderNode, FoundOnlyWhenARenderNodeIsPresent) {
  const struct {
    std::vector<std::string> nodes;
    bool expected;
  } cases[] = {
      {{}, false},
      {{"card0"}, false},
      {{"card0", "renderD128"}, true},
      {{"by-path", "renderD129"}, true},
  };
  for (const auto& each : cases) {
    const testing::ScopedTempDir dri;
    for (const auto& node : each.nodes) std::ofstream(dri.path() / node).put('\0');
    EXPECT_EQ(has_gpu_render_node(dri.path()), each.expected) << ::testing::PrintToString(each.nodes);
  }
  // A directory that does not exist must answer false as well, like an empty one.
  const testing::ScopedTempDir parent;
  EXPECT_FALSE(has_gpu_render_node(parent.path() / "missing"));
}

}  // namespace
}  // namespace kiv::gtk
