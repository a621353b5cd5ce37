// Files named in a Skill's manifest: the accepted forms, each refusal, and a link that
// leads out of the Skill folder.
#include <gtest/gtest.h>

#include "skill_fixture.hpp"
#include "skills/skill_runner_path.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Builds a Skill folder with real files, a directory and a link to a file outside it, then sends a
// table of path texts through skill_runner_relative_path. One string column holds either the
// expected relative path or the exact error text, and ok says which. The files must be on disk
// first, since accepted paths are compared with fs::canonical and some refusals depend on what the
// path resolves to. The manifest is pointed at an absent folder last, because the table needs a
// working root.
TEST(SkillRunnerPath, AcceptsFilesUnderTheThreeFoldersAndRefusesTheRest) {
  testing::ScopedTempHome home;
  const fs::path folder = home.root() / "skill";
  testing::KivSkills::write_file(folder / "scripts" / "run.py", "print()");
  testing::KivSkills::write_file(folder / "assets" / "a b" / "c.png", "x");
  testing::KivSkills::write_file(home.root() / "outside.py", "x");
  fs::create_directories(folder / "references" / "dir");
  // The link's target exists, so the refusal is about where the link leads and not about a missing
  // file.
  fs::create_symlink(home.root() / "outside.py", folder / "scripts" / "out.py");
  SkillManifest skill;
  skill.folder = folder;

  struct Case {
    std::string text;
    std::string relative_or_error;
    bool ok;
  };
  // "  ././scripts/run.py \n" loses its outer whitespace and leading "./" parts, while the inner
  // "./" of "assets/./a b/c.png" stays in the relative text. "scripts/../scripts/run.py" is
  // refused although it would end at a file inside the folder.
  const std::vector<Case> cases = {
      {"  ././scripts/run.py \n", "scripts/run.py", true},
      {"scripts\\run.py", "scripts/run.py", true},
      {"assets/./a b/c.png", "assets/./a b/c.png", true},
      {" ./ ", "missing Skill file path", false},
      {"/etc/passwd", "Skill file path must be relative and stay inside the Skill package", false},
      {"C:/x/run.py", "Skill file path must be relative and stay inside the Skill package", false},
      {"scripts/../scripts/run.py", "Skill file path must be relative and stay inside the Skill package", false},
      {"Scripts/run.py", "Skill file path must be under references/, scripts/, or assets/", false},
      {"other/run.py", "Skill file path must be under references/, scripts/, or assets/", false},
      {"scripts/missing.py", "failed to resolve Skill file scripts/missing.py: No such file or directory (os error 2)",
       false},
      {"scripts/out.py", "Skill file path escaped the Skill package", false},
      {"references/dir", "Skill file 'references/dir' is not a file", false},
  };
  for (const auto& c : cases) {
    const auto resolved = skill_runner_relative_path(skill, c.text);
    if (c.ok) {
      ASSERT_TRUE(resolved) << c.text << ": " << resolved.error();
      EXPECT_EQ(resolved->relative, c.relative_or_error);
      EXPECT_EQ(resolved->absolute, fs::canonical(folder / c.relative_or_error));
    } else {
      ASSERT_FALSE(resolved) << c.text;
      EXPECT_EQ(resolved.error(), c.relative_or_error);
    }
  }
  // With the folder absent, the error names the root and not the file that was asked for.
  skill.folder = home.root() / "gone";
  EXPECT_EQ(skill_runner_relative_path(skill, "scripts/run.py").error(),
            "failed to resolve Skill root: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
