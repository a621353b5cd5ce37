// The path policy: too-broad folders, resolving missing tails, and read/write roots.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs_fixture.hpp"
#include "platform/path_policy.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

TEST(PathComponentCheck, TooBroadFolders) {
  const testing::TempTree tree;
  const auto home = tree.dir("home/user");
  // The empty path, the root and its direct children are too broad even without a home. With a
  // home, so are the home itself and the folders above it, also when the home is spelled with a
  // "." component.
  const struct {
    fs::path folder;
    std::optional<fs::path> home;
    bool too_broad;
  } cases[] = {
      {"", std::nullopt, true},          {"/", std::nullopt, true},
      {"/x", std::nullopt, true},        {"/x/", std::nullopt, true},
      {"/x/y", std::nullopt, false},     {home, home, true},
      {home.parent_path(), home, true},  {home / "projects", home, false},
      {tree / "elsewhere", home, false}, {tree.root(), tree / "home/./user", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_component_check(c.folder, c.home), c.too_broad) << c.folder;
  }
}

// The existing part of a path is resolved through its links and the missing tail is kept:
// alias/new/file.txt becomes real/new/file.txt. A link without a target is refused instead of
// being taken for a missing name.
TEST(NormalizeToolPath, MissingTailsAndBrokenLinks) {
  const testing::TempTree tree;
  tree.dir("real");
  tree.link("alias", tree / "real");
  tree.link("dangling", tree / "nowhere");
  EXPECT_EQ(normalize_tool_path(tree / "alias/new/file.txt").value(), tree / "real/new/file.txt");
  const auto broken = normalize_tool_path(tree / "dangling/file.txt");
  EXPECT_EQ(broken.error().message, (tree / "dangling/file.txt").string() + " is a broken symbolic link.");
  EXPECT_EQ(broken.error().code, "INVALID_PATH");
}

TEST(CheckReadPath, RootsDecide) {
  const testing::TempTree tree;
  const auto workspace = tree.dir("roots/work");
  tree.dir("roots/skills");
  // link() creates no parent folders, so roots must exist by now. The folder outside is also used
  // by the last checks.
  tree.link("roots/escape", tree.dir("outside"));
  // The missing folder gone is dropped from the read roots without failing the call.
  const auto policy = resolve_workspace_folder({tree / "roots", tree / "gone"}, {workspace}, workspace);
  ASSERT_TRUE(policy) << policy.error().message;
  EXPECT_EQ(policy->read_roots, std::vector<fs::path>{tree / "roots"});
  const std::string outside_read = " is outside the folders Kiv may read. Use the Kiv workspace folder, installed "
                                   "Skills, attachments, or the current After Effects project folder.";
  // Text is trimmed and, when relative, taken from the workspace: "../skills/x.md" becomes
  // roots/skills/x.md. That lies under the read root but not under roots/work, the one write root,
  // so the same text passes for reading and fails for writing. The escape case leaves the read
  // root through a link, and its message shows the path as asked for, not the link's target. The
  // NUL case needs its explicit length, or the string would end after "a".
  const struct {
    std::string text;
    PathAccess access;
    std::string expected;  // the resolved path or the message
  } cases[] = {
      {"  notes/a.txt ", PathAccess::read, (workspace / "notes/a.txt").string()},
      {"../skills/x.md", PathAccess::read, (tree / "roots/skills/x.md").string()},
      {"../skills/x.md", PathAccess::write,
       (tree / "roots/skills/x.md").string() + " is outside the folders Kiv may write. Use the Kiv workspace "
                                               "folder, installed Skills, attachments, or the current After "
                                               "Effects project folder."},
      {(tree / "roots/escape/f").string(), PathAccess::read, (tree / "roots/escape/f").string() + outside_read},
      {" ", PathAccess::read, "path is empty."},
      {std::string("a\0b", 3), PathAccess::read, "path contains a NUL byte."},
  };
  for (const auto& c : cases) {
    const auto resolved = check_tool_path(*policy, c.text, std::nullopt, c.access);
    EXPECT_EQ(resolved ? resolved->string() : resolved.error().message, c.expected) << c.text;
  }
  // The folder outside exists but lies under no root, while gone fails earlier with the system's
  // text.
  EXPECT_EQ(resolve_workspace_folder({tree / "roots"}, {}, tree / "outside").error().message,
            "Kiv workspace folder is not inside an allowed root.");
  EXPECT_EQ(resolve_workspace_folder({tree / "roots"}, {}, tree / "gone").error().message,
            "Kiv workspace folder is unavailable: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
