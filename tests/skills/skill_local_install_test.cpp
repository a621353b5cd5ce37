// Installing a Skill from a picked folder: a table of refused sources that change nothing, the rollback of a failed copy, the state file's shapes, and two installs
// in one millisecond.
#include <gtest/gtest.h>

#include "platform/fs_fixture.hpp"
#include "skill_fixture.hpp"
#include "skills/skill_local_install.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Picked folders are created below a project folder that is sent along with each install call,
// which is what makes them acceptable sources. The constructor creates the project first. source()
// writes a Skill there, install() runs the command on it, and error_of() reduces the result to
// text.
class LocalInstall : public testing::KivSkills {
 protected:
  LocalInstall() { fs::create_directories(project()); }
  fs::path project() const { return home_.root() / "work" / "project"; }
  CommandResult install(const fs::path& source) {
    return call("install_local_skill", {{"sourceDir", source.string()}, {"aeProjectDirectory", project().string()}});
  }
  // A success also becomes a text, so a table can list accepted and refused sources side by side.
  std::string error_of(const CommandResult& result) { return result ? "<no error>" : result.error().get<std::string>(); }
  // The folder name and the id are separate arguments because the install goes by the folder name
  // while the state file is keyed by ids.
  fs::path source(const std::string& folder, const std::string& name) {
    return write_skill(project() / "picked" / folder, "---\nname: " + name + "\n---\n");
  }
};

TEST_F(LocalInstall, CopiesUnderTheFolderNameAndDropsTheOldAndNewStateEntries) {
  installed("folder", "---\nname: old-id\n---\n");
  write_file(user_root() / "folder" / "old.txt", "old");
  // Three keys have to go: the id of the replaced copy, the folder name and the id of the new
  // copy. The unrelated entry must keep its value.
  write_file(state_file(), R"({"old-id":{"enabled":false},"folder":{},"new-id":{},"other":{"enabled":false}})");
  const auto picked = source("folder", "new-id");
  write_file(picked / "scripts" / "run.py", "print()");

  EXPECT_EQ(install(picked).value(), nullptr);
  EXPECT_EQ(testing::read_file(user_root() / "folder" / "scripts" / "run.py"), "print()");
  // The old folder is replaced, not merged, so a file that only the old copy had is gone.
  EXPECT_FALSE(fs::exists(user_root() / "folder" / "old.txt"));
  EXPECT_EQ(Json::parse(testing::read_file(state_file())), (Json{{"other", {{"enabled", false}}}}));
  EXPECT_TRUE(fs::exists(picked / "SKILL.md"));
  // No backup folder is left beside the new copy after a successful install.
  EXPECT_EQ(testing::names_in(user_root()), (std::set<std::string>{"folder"}));
}

TEST_F(LocalInstall, RefusedSourcesChangeNothing) {
  installed("same", "---\nname: same\n---\n");
  const auto nested = write_skill(user_root() / "same" / "same", "---\nname: nested\n---\n");
  write_file(user_root() / "file", "x");
  const auto trash_named = source(".Trash", "t");
  const auto backup_named = source(".x.backup-1", "b");
  const auto over_file = source("file", "f");
  const fs::path outside = write_skill(home_.root() / "outside" / "s", "---\nname: s\n---\n");
  struct Case {
    std::string source;
    std::string text;
  };
  // Picking the installed folder itself succeeds and changes nothing. The nested source would be
  // installed to user_root/same, the folder that contains it. The last path leads to an existing
  // folder but is refused for its ".." segments.
  const std::vector<Case> cases = {
      {(user_root() / "same").string(), "<no error>"},
      {nested.string(), "Skill source and destination must not contain each other."},
      {over_file.string(), "Skill destination must be a folder."},
      {trash_named.string(), "Skill folder name contains an unsafe path segment."},
      {backup_named.string(), "Skill folder name contains an unsafe path segment."},
      {outside.string(), "Delivery path is outside the allowed Kiv media folders."},
      {"relative/s", "Delivery paths must be absolute without traversal."},
      {(project() / "picked" / ".." / "picked" / "file").string(), "Delivery paths must be absolute without traversal."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call("install_local_skill", {{"sourceDir", c.source}, {"aeProjectDirectory", project().string()}})),
              c.text)
        << c.source;
  }
  // Even the accepted first case writes no state file.
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_EQ(testing::names_in(user_root()), (std::set<std::string>{"file", "same"}));
  EXPECT_FALSE(fs::exists(user_root() / ".Trash" / "SKILL.md"));
}

TEST_F(LocalInstall, AFailedCopyPutsTheOldCopyBackAndLeavesTheStateAlone) {
  installed("folder", "---\nname: folder\n---\n");
  write_file(user_root() / "folder" / "old.txt", "old");
  write_file(state_file(), R"({"folder":{"enabled":false}})");
  const auto picked = source("folder", "folder");
  // A link inside the picked folder makes the copy fail. The old copy must then be back in place,
  // with nothing of the new one beside it.
  fs::create_symlink("/etc/hostname", picked / "link");
  EXPECT_NE(error_of(install(picked)), "<no error>");
  EXPECT_EQ(testing::read_file(user_root() / "folder" / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(user_root() / "folder" / "link"));
  // Compared as raw text, so even a rewrite with equal content but other formatting would show.
  EXPECT_EQ(testing::read_file(state_file()), R"({"folder":{"enabled":false}})");
  EXPECT_EQ(testing::names_in(user_root()), (std::set<std::string>{"folder"}));
}

TEST_F(LocalInstall, StateShapes) {
  const auto picked = source("s", "s");
  install(picked).value();
  // With no state file before, the install leaves an empty object. An array is valid JSON without
  // entries to drop, so its content survives.
  EXPECT_EQ(testing::read_file(state_file()), "{}");
  write_file(state_file(), "[1,2]");
  install(picked).value();
  EXPECT_EQ(Json::parse(testing::read_file(state_file())), Json::parse("[1,2]"));
  write_file(state_file(), "not json");
  // The marker exists only in the installed copy. It would vanish if the folder were replaced
  // before the unreadable state file stopped the install.
  write_file(user_root() / "s" / "marker", "kept");
  EXPECT_NE(error_of(install(picked)), "<no error>");
  EXPECT_EQ(testing::read_file(state_file()), "not json");
  EXPECT_EQ(testing::read_file(user_root() / "s" / "marker"), "kept");
}

TEST_F(LocalInstall, TwoInstallsInOneMillisecondMeetAtTheBackupName) {
  const auto picked = source("s", "s");
  installed("s", "---\nname: s\n---\n");
  // The first seam fixes the clock at 7, so both installs form the name .s.backup-7. The second
  // makes the removal of the backup fail, so the first install leaves that folder behind.
  const LocalInstallSeams seams{[] { return std::uint64_t{7}; },
                                [](const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); }};
  SkillStateStore& store = skill_state_store(app_);
  // The error comes after the new copy is in place. The second call meets the leftover backup and
  // stops, and s still has its manifest.
  EXPECT_EQ(install_skill_folder(picked, user_root(), state_file(), store, seams).error(),
            "Skill installed, but backup cleanup failed: Device or resource busy (os error 16)");
  EXPECT_TRUE(fs::exists(user_root() / ".s.backup-7" / "SKILL.md"));
  EXPECT_EQ(install_skill_folder(picked, user_root(), state_file(), store, seams).error(),
            "Skill backup already exists; retry installation.");
  EXPECT_TRUE(fs::exists(user_root() / "s" / "SKILL.md"));
}

}  // namespace
}  // namespace kiv
