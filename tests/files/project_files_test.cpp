/*
 * Exercises the project folder through its life: preparing it, saving assets into it, and moving
 * files out of the unsaved cache once a project gets a path. Each case plants files in the cache,
 * in the folder beside the project, or in both, runs one operation, then inspects the files and
 * the current project held in the shared state. Failed operations matter as much as successful
 * ones, since they must leave that current project as it was. The last case needs no files and
 * checks how a save result is turned into paths.
 */
#include "files/project_files.hpp"

#include <gtest/gtest.h>

#include "files_fixture.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

class ProjectFilesTest : public FilesTest {
 protected:
  fs::path unsaved_cache() const { return project_cache_dir(*state_, std::nullopt); }
  fs::path work() const { return home_.root() / "work"; }
  std::string project() const { return (work() / "Spot.aep").string(); }
};

TEST_F(ProjectFilesTest, EnsureProjectDirsPreparesTheRootAndKeepsExistingNotes) {
  const std::string key = state_->unsaved_project_key;
  const auto unsaved = ensure_project_dirs(*state_, std::nullopt);
  ASSERT_TRUE(unsaved.has_value());
  EXPECT_EQ(unsaved->project_root, unsaved_cache());
  // No project was open before the call either, so the unsaved key, and with it the cache folder,
  // stays the same.
  EXPECT_EQ(state_->unsaved_project_key, key);
  for (const char* folder : {"skills", "assets", "storyboard", "renders", "tmp"}) {
    EXPECT_TRUE(fs::is_directory(unsaved->project_root / folder)) << folder;
  }
  EXPECT_EQ(read_bytes(unsaved->project_root / "KIV.md"), "");

  // Planted before the call, because an empty KIV.md is created where none exists and must not
  // replace this one.
  write_bytes(work() / ".kiv-files/KIV.md", "my notes");
  const auto saved = ensure_project_dirs(*state_, project());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(state_->current_project_path, project());
  EXPECT_EQ(read_bytes(work() / ".kiv-files/KIV.md"), "my notes");

  const auto refused = ensure_project_dirs(*state_, "relative/x.aep");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Expected an absolute .aep or .aepx path without traversal");
  // The refused path leaves the project from the previous successful call current.
  EXPECT_EQ(state_->current_project_path, project());
}

TEST_F(ProjectFilesTest, AssetsReplaceTheirNamesake) {
  ASSERT_TRUE(save_project_asset(*state_, "img-1", "first", "png"));
  // The file name is the id plus the extension, so the same pair maps to the same file and the
  // later bytes win.
  const auto path = save_project_asset(*state_, "img-1", "second", "png");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, unsaved_cache() / "assets/img-1.png");
  EXPECT_EQ(read_bytes(*path), "second");
}

TEST_F(ProjectFilesTest, CacheMigrationCopiesEverythingButTmpAndLeavesTheCache) {
  write_bytes(unsaved_cache() / "assets/a.png", "png");
  write_bytes(unsaved_cache() / "tmp/scratch", "tmp");
  const auto first = migrate_project_cache_files(*state_, project());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->project_root, work() / ".kiv-files");
  EXPECT_EQ(read_bytes(work() / ".kiv-files/assets/a.png"), "png");
  EXPECT_FALSE(fs::exists(work() / ".kiv-files/tmp/scratch"));
  // The test planted no notes, so this file was made during the migration.
  EXPECT_TRUE(fs::exists(work() / ".kiv-files/KIV.md"));
  EXPECT_TRUE(fs::exists(unsaved_cache() / "assets/a.png"));
  EXPECT_TRUE(fs::exists(unsaved_cache() / "tmp/scratch"));
  EXPECT_EQ(state_->current_project_path, project());

  // Repeating the migration must succeed and leave the recorded times under the project folder
  // unchanged, so files that already match are not rewritten.
  const auto times = tree_times(work());
  const auto second = migrate_project_cache_files(*state_, project());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->project_root, first->project_root);
  EXPECT_EQ(tree_times(work()), times);
}

TEST_F(ProjectFilesTest, DisabledProjectFilesMigrateIntoTheNewPathsCache) {
  // With the setting off, files go to the cache folder derived from the new path instead of
  // .kiv-files beside the project.
  write_bytes(root() / "settings.json", "{\"projectFilesEnabled\":false}");
  write_bytes(unsaved_cache() / "assets/a.png", "png");
  const auto paths = migrate_project_cache_files(*state_, project());
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->project_root, project_cache_dir(*state_, project()));
  EXPECT_EQ(read_bytes(paths->project_root / "assets/a.png"), "png");
}

TEST_F(ProjectFilesTest, ConflictDuringASavedProjectMigrationRestoresTheCurrentProject) {
  write_bytes(unsaved_cache() / "assets/a.png", "cached");
  // Same relative path but different bytes, which is what makes a conflict; identical files pass,
  // as the repeated migration above shows.
  write_bytes(work() / ".kiv-files/assets/a.png", "differs");
  const auto saved = saved_project_paths_from_result(Json{{"ok", true}, {"data", {{"path", project()}}}});
  // There are two layers to unwrap: the outer one holds a value or an error, the inner one says
  // whether the result named a saved project at all.
  ASSERT_TRUE(saved.has_value() && saved->has_value());

  const auto result = migrate_saved_project_files(state_, saved);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Migration conflict; both copies retained: " + (work() / ".kiv-files/assets/a.png").string());
  // No project was current before the attempt, so restoring means going back to nullopt, not
  // keeping the new path.
  EXPECT_EQ(state_->current_project_path, std::nullopt);
  EXPECT_EQ(read_bytes(work() / ".kiv-files/assets/a.png"), "differs");

  EXPECT_EQ(migrate_saved_project_files(state_, std::optional<SavedProjectPaths>()).error(), "Missing saved project");
}

TEST(SavedProjectPaths, ReadsOnlySuccessfulSavesWithATextPath) {
  // Comparing with nullopt holds only for a success with an empty optional, so an unusable result
  // counts as "nothing saved" and not as an error. The string "true" does not count as true.
  EXPECT_EQ(saved_project_paths_from_result(Json{{"ok", false}, {"data", {{"path", "/a/b.aep"}}}}), std::nullopt);
  EXPECT_EQ(saved_project_paths_from_result(Json{{"ok", "true"}, {"data", {{"path", "/a/b.aep"}}}}), std::nullopt);
  EXPECT_EQ(saved_project_paths_from_result(Json{{"ok", true}, {"data", {{"path", 3}}}}), std::nullopt);

  const auto both = saved_project_paths_from_result(
      Json{{"ok", true}, {"data", {{"path", "C:\\n\\b.aep"}, {"previousPath", "C:\\o\\a.aep"}}}});
  ASSERT_TRUE(both.has_value() && both->has_value());
  EXPECT_EQ((*both)->path, "C:/n/b.aep");
  EXPECT_EQ((*both)->previous_path, "C:/o/a.aep");

  const auto bad_previous = saved_project_paths_from_result(
      Json{{"ok", true}, {"data", {{"path", "/a/b.aep"}, {"previousPath", "relative.aep"}}}});
  // A bad previous path fails the whole call, even though the new path is valid.
  ASSERT_FALSE(bad_previous.has_value());
  EXPECT_EQ(bad_previous.error(), "Expected an absolute .aep or .aepx path without traversal");
}

}  // namespace
}  // namespace kiv::testing
