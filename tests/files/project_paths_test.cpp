/*
 * Follows a project path from raw text to the folders built on it: normalising, deriving a cache
 * key, choosing the project root and serialising the result. The root depends on two inputs, the
 * setting in settings.json and the current project in the shared state, so several cases change
 * one and rebuild the paths. A project without a path relies on a generated unsaved key, and the
 * tests track when that key is kept and when it is replaced. The final case covers start-up, where
 * the state is created and old folders are cleared away.
 */
#include "files/project_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/sha256.hpp"
#include "files/project_files.hpp"
#include "files_fixture.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

TEST(NormalizeProjectPath, AcceptsAbsoluteProjectFilesAndRefusesTheRest) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"C:\\Work\\Spot.AEP", "C:/Work/Spot.AEP"}, {"\\\\?\\UNC\\srv\\share\\a.aepx", "//srv/share/a.aepx"},
      {"\\\\?\\C:\\a.aep", "C:/a.aep"},           {"/home/me/Film.aep", "/home/me/Film.aep"},
      {"//server//x.aepx", "//server//x.aepx"},
  };
  for (const auto& [input, output] : accepted) {
    const auto normalized = normalize_project_path(input);
    ASSERT_TRUE(normalized.has_value()) << input;
    EXPECT_EQ(*normalized, output);
  }
  // Among the less obvious refusals, "C:a.aep" is relative to the drive's current folder, "1:" is
  // not a drive letter, and the extension must come last.
  for (const char* refused : {"", "Spot.aep", "C:", "C:/", "C:/a/../b.aep", "/a/./b.aep", "/a/b.mov", "C:a.aep",
                              "1:/a.aep", "/a/b.aep.bak"}) {
    const auto normalized = normalize_project_path(refused);
    ASSERT_FALSE(normalized.has_value()) << refused;
    EXPECT_EQ(normalized.error(), "Expected an absolute .aep or .aepx path without traversal");
  }
  // The explicit length of 8 keeps the embedded NUL. Without it the string would stop at "/a" and
  // be refused merely for lacking an extension.
  EXPECT_FALSE(normalize_project_path(std::string("/a\0b.aep", 8)).has_value());
}

TEST_F(FilesTest, CacheFolderNamesAreTheDigestOfTheKey) {
  // Drive and "//" paths are lower-cased before hashing, beyond ASCII too, so spellings that
  // differ only in case share one folder. Without a path, the unsaved key is hashed instead.
  const std::vector<std::pair<std::optional<std::string>, std::string>> keys = {
      {"C:/Work/Spot.AEP", "c:/work/spot.aep"},   {"//SRV/Share/A.aepx", "//srv/share/a.aepx"},
      {"/Home/Me/Film.aep", "/Home/Me/Film.aep"},  // a single leading "/" keeps its case
      {"C:\\Work\\Ä.aep", "c:/work/ä.aep"},       {std::nullopt, state_->unsaved_project_key},
  };
  for (const auto& [path, key] : keys) {
    EXPECT_EQ(project_cache_dir(*state_, path), root() / "cache/projects" / sha256sum(key)) << key;
  }
}

TEST_F(FilesTest, ProjectRootFollowsTheSettingAndTheSavedPath) {
  // No settings file has been written by this test, so this also shows that project files are on
  // by default.
  auto saved = build_kiv_files_paths(*state_, "C:\\Work\\Spot.AEP");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->project_root, fs::path("C:/Work") / ".kiv-files");
  EXPECT_FALSE(saved->project_is_cached);
  EXPECT_EQ(saved->settings, root() / "settings.json");

  auto paths = with_files_state(state_, [](KivFilesState& s) { return set_project_files_enabled(s, false); });
  ASSERT_TRUE(paths.has_value());
  EXPECT_TRUE(paths->project_is_cached);
  auto cached = build_kiv_files_paths(*state_, "C:\\Work\\Spot.AEP");
  ASSERT_TRUE(cached.has_value());
  // The same path now leads to the cache, under the digest of its lower-cased form, whereas the
  // folder beside the project kept the original case.
  EXPECT_EQ(cached->project_root, root() / "cache/projects" / sha256_hex("c:/work/spot.aep"));
  EXPECT_TRUE(cached->project_is_cached);
}

TEST_F(FilesTest, SettingsFileIsCheckedAndRewrittenWithItsOtherKeys) {
  // The setting must be a boolean when present; null does not count as absent.
  const std::vector<std::pair<std::string, std::string>> invalid = {
      {"[]", "Invalid Kiv settings.json"},
      {"{\"projectFilesEnabled\":null}", "Invalid Kiv settings.json"},
      {"{\"projectFilesEnabled\":\"no\"}", "Invalid Kiv settings.json"},
  };
  for (const auto& [content, error] : invalid) {
    write_bytes(root() / "settings.json", content);
    const auto paths = build_kiv_files_paths(*state_, std::nullopt);
    ASSERT_FALSE(paths.has_value()) << content;
    EXPECT_EQ(paths.error(), error);
  }
  write_bytes(root() / "settings.json", "{oops");
  // Malformed JSON must fail too, but its message is not pinned here.
  EXPECT_FALSE(build_kiv_files_paths(*state_, std::nullopt).has_value());

  write_bytes(root() / "settings.json", "{\"zeta\":[1],\"Alpha\":2}");
  ASSERT_TRUE(with_files_state(state_, [](KivFilesState& s) { return set_project_files_enabled(s, false); }));
  // Unknown keys survive the rewrite. Keys come out in byte order, which puts the capital in
  // "Alpha" first.
  EXPECT_EQ(read_bytes(root() / "settings.json"),
            "{\n  \"Alpha\": 2,\n  \"projectFilesEnabled\": false,\n  \"zeta\": [\n    1\n  ]\n}");
}

TEST_F(FilesTest, ClosingAProjectStartsAFreshUnsavedKey) {
  const std::string first_key = state_->unsaved_project_key;
  set_current_project(*state_, std::nullopt);
  // Nothing was open, so going from no project to no project keeps the key.
  EXPECT_EQ(state_->unsaved_project_key, first_key);
  ASSERT_TRUE(track_active_project_path(state_, Json{{"projectPath", "C:\\a\\b.aep"}}));
  EXPECT_EQ(state_->current_project_path, "C:/a/b.aep");
  EXPECT_EQ(state_->unsaved_project_key, first_key);
  ASSERT_TRUE(track_active_project_path(state_, Json{{"projectPath", nullptr}}));
  EXPECT_EQ(state_->current_project_path, std::nullopt);
  const std::string second_key = state_->unsaved_project_key;
  // Only the step from an open project to none makes a new key, so the next unsaved project gets
  // its own cache folder instead of the previous one's files.
  EXPECT_NE(second_key, first_key);
  // An empty path also means no project, and as none is open the key stays.
  ASSERT_TRUE(track_active_project_path(state_, Json{{"projectPath", ""}}));
  EXPECT_EQ(state_->unsaved_project_key, second_key);

  ASSERT_TRUE(track_active_project_path(state_, Json{{"projectPath", "/x/y.aep"}}));
  // A missing or wrongly typed projectPath is an error, unlike an explicit null, and must not
  // close the open project.
  for (const Json& bad : {Json::object(), Json{{"projectPath", 3}}, Json::array()}) {
    const auto tracked = track_active_project_path(state_, bad);
    ASSERT_FALSE(tracked.has_value());
    EXPECT_EQ(tracked.error(), "Runtime project info is missing projectPath");
  }
  EXPECT_EQ(state_->current_project_path, "/x/y.aep");
}

TEST_F(FilesTest, PathsRecordSerializesItsNineKeys) {
  const auto paths = build_kiv_files_paths(*state_, "/w/p.aep");
  ASSERT_TRUE(paths.has_value());
  const auto text = serialize_kiv_files_paths_json(*paths);
  ASSERT_TRUE(text.has_value());
  // The order of keys is part of the expected text and is not alphabetical, unlike in the
  // rewritten settings file.
  EXPECT_EQ(*text, "{\"systemRoot\":\"" + root().string() + "\",\"settings\":\"" + root().string() +
                       "/settings.json\",\"skills\":\"" + root().string() + "/skills\",\"builtin\":\"" +
                       root().string() + "/builtin\",\"accounts\":\"" + root().string() + "/accounts\",\"cache\":\"" +
                       root().string() + "/cache\",\"projectRoot\":\"/w/.kiv-files\",\"projectFilesEnabled\":true," +
                       "\"projectIsCached\":false}");
  KivFilesPaths invalid = *paths;
  // A file name on Linux can hold any byte except NUL and slash, but JSON text must be valid
  // Unicode, so such a path is reported as an error.
  invalid.project_root = fs::path(std::string("/w/\xff"));
  EXPECT_EQ(serialize_kiv_files_paths_value(invalid).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace kiv::testing

namespace kiv::testing {
namespace {

TEST(FilesStateStartUp, RemovesLegacyKnowledgeEntriesWithoutFollowingLinks) {
  // Must come before the state is created, since that call takes no path and is expected to settle
  // under this temporary home.
  ScopedTempHome home;
  const fs::path app_data = home.root() / "home/.local/share/app.velmor.kiv";
  const fs::path kept = home.root() / "kept";
  write_bytes(kept / "precious.txt", "keep");
  write_bytes(app_data / "knowledge/a/b.txt", "old");
  // Removing this entry must delete the link alone; following it would destroy precious.txt.
  fs::create_directory_symlink(kept, app_data / "Knowledge");
  write_bytes(app_data / "KnowledgePackages", "file");
  write_bytes(app_data / "other/x.txt", "stays");

  const auto state = create_kiv_files_state();
  ASSERT_TRUE(state.has_value()) << state.error();
  for (const char* name : {"knowledge", "Knowledge", "KnowledgePackages"}) {
    // symlink_status looks at the entry itself. A plain exists would follow links and report a
    // dangling one as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(app_data / name))) << name;
  }
  EXPECT_EQ(read_bytes(kept / "precious.txt"), "keep");
  EXPECT_EQ(read_bytes(app_data / "other/x.txt"), "stays");
  EXPECT_EQ((*state)->system_root, home.root() / "home/.kiv-files");
  EXPECT_TRUE((*state)->unsaved_project_key.starts_with("unsaved-" + std::to_string(::getpid()) + "-"));
  // Creating the state only works out the root's location and does not create the folder.
  EXPECT_FALSE(fs::exists((*state)->system_root));

  fs::remove_all(app_data);
  // Here the application folder itself is the link, so start-up stops with an error instead of
  // clearing entries behind it.
  fs::create_directory_symlink(kept, app_data);
  EXPECT_EQ(create_kiv_files_state().error(), "Refusing linked path: " + app_data.string());
}

}  // namespace
}  // namespace kiv::testing
