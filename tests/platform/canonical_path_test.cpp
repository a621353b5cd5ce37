// Keeping a resolved path strictly inside an allowed root.
#include "platform/canonical_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs_fixture.hpp"

namespace kiv {
namespace {

TEST(CanonicalizeWithinRoot, AcceptsOnlyPathsStrictlyBelowTheResolvedRoot) {
  testing::TempTree tree;
  tree.file("skills/alpha/SKILL.md", "x");
  // Its name begins with the root's name, so a comparison of plain text prefixes would wrongly let
  // it through.
  tree.file("skills-extra/beta/SKILL.md", "x");
  tree.file("outside/secret.txt", "x");
  // One link leaves the root and one stays inside it; the third names the root itself. They show
  // that the root and the path are both resolved before they are compared.
  tree.link("skills/escape", tree / "outside");
  tree.link("skills/alias", tree / "skills/alpha");
  tree.link("skills-link", tree / "skills");
  // Expected paths are built from the tree's own path, which therefore must not contain links
  // itself.
  const std::string root = (tree / "skills").string();
  const std::string refused = "refusing skill outside the allowed root.";

  struct Case {
    std::string root;
    std::string path;
    std::string expected;  // the canonical path, or the error text
    bool ok;
  };
  // The root is not below itself, so "skills" and "skills/alpha/.." are refused. A path that
  // cannot be resolved gets the system's error instead, and its text tells a missing path from a
  // missing root.
  const std::vector<Case> cases = {
      {"skills", "skills/alpha/SKILL.md", root + "/alpha/SKILL.md", true},
      {"skills", "skills/alias", root + "/alpha", true},
      {"skills-link", "skills/alpha", root + "/alpha", true},
      {"skills", "skills/./alpha/../alpha", root + "/alpha", true},
      {"skills", "skills", refused, false},
      {"skills", "skills/alpha/..", refused, false},
      {"skills", "skills/escape/secret.txt", refused, false},
      {"skills", "skills-extra/beta", refused, false},
      {"skills", "skills/missing",
       "failed to resolve skill path " + root + "/missing: No such file or directory (os error 2)", false},
      {"absent", "skills/alpha",
       "failed to resolve skill root " + (tree / "absent").string() + ": No such file or directory (os error 2)",
       false},
  };
  for (const auto& c : cases) {
    const auto resolved = canonicalize_within_root(tree / c.root, tree / c.path, "skill");
    // Must stop the test on a mismatch, because the next line reads the value or the error
    // according to c.ok.
    ASSERT_EQ(resolved.has_value(), c.ok) << c.path << ": " << (resolved ? resolved->string() : resolved.error());
    EXPECT_EQ(c.ok ? resolved->string() : resolved.error(), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace kiv
