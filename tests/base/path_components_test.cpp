/*
 * Checks that parent_folder_text drops the last component of a path and also tidies doubled
 * slashes, trailing slashes and inner "." components.
 */
#include "base/path_components.hpp"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(ParentFolderText, FollowsTheLastComponent) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
  };
  // "/" and "" have no parent at all, while a bare file name has an empty one. ".." is dropped
  // like an ordinary name, and ill-formed bytes in the parent become U+FFFD.
  const Case cases[] = {
      {"/p/a.aep", "/p"}, {"/a.aep", "/"},   {"a.aep", ""},         {"/", std::nullopt},
      {"", std::nullopt}, {"/p/q/", "/p"},   {"a/..", "a"},         {"//p//a.aep", "/p"},
      {"p/./a.aep", "p"}, {"/p/\xff.aep", "/p"}, {"/\xff/a.aep", "/\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_folder_text(c.path), c.parent) << c.path;
}

}  // namespace
}  // namespace kiv
