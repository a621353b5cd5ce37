/*
 * Runs the layout step against a temporary home and checks the tree it leaves behind: shared
 * folders, account files, builtin files and copied legacy data. The fixture supplies a small
 * folder of shipped skills and a version text as sources. Several tests call the step twice,
 * because its second run must either write nothing, repair what was changed or leave existing
 * files alone. Failure cases also check what had been created by the time the step stopped, which
 * pins down the order of its stages.
 */
#include "files/layout.hpp"

#include <gtest/gtest.h>

#include "files/builtin_files.hpp"
#include "files_fixture.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

class LayoutTest : public FilesTest {
 protected:
  // One skill is put in place before any test runs, so that the sources are valid and its copy can
  // be found under builtin/skills.
  LayoutTest() { write_bytes(shipped_skills() / "kiv-learn" / "SKILL.md", "---\nname: kiv-learn\n---\n"); }

  fs::path shipped_skills() const { return home_.root() / "resources" / "KivSkills"; }
  LayoutSources sources() const { return {shipped_skills(), "0.10.0"}; }
  // Without an account only the shared part of the tree is asked for.
  std::expected<KivFilesPaths, std::string> ensure(const std::optional<std::string>& account = std::nullopt) {
    return ensure_kiv_files_layout(state_, sources(), account);
  }
};

TEST_F(LayoutTest, FirstRunBuildsTreeAndBuiltinFilesAndSecondRunWritesNothing) {
  ASSERT_TRUE(ensure("acct-1").has_value());

  for (const char* folder : {"skills", "accounts/acct-1/memory", "cache/projects", "builtin/skills/kiv-learn"}) {
    EXPECT_TRUE(fs::is_directory(root() / folder)) << folder;
  }
  EXPECT_EQ(read_bytes(root() / "settings.json"), "{\"projectFilesEnabled\":true}\n");
  for (const char* name : {"profile.json", "dock.json", "sync-state.json"}) {
    EXPECT_EQ(read_bytes(account_dir("acct-1") / name), "{}\n") << name;
  }
  EXPECT_EQ(read_bytes(root() / ".legacy-migration-v1.json"), "{\"copied\":true,\"sourcesRetained\":true}\n");
  EXPECT_EQ(read_bytes(root() / "builtin/KIV.md"), builtin_base_prompt());
  // The fixed sizes here and below pin the embedded texts, so an intended change to a prompt or
  // agent must update these numbers too.
  EXPECT_EQ(builtin_base_prompt().size(), 7915u);
  EXPECT_EQ(read_bytes(root() / "builtin/.app-version"), "0.10.0");
  EXPECT_EQ(read_bytes(root() / "builtin/skills/kiv-learn/SKILL.md"), "---\nname: kiv-learn\n---\n");

  const std::map<std::string, std::size_t> agent_sizes = {
      {"general.md", 666}, {"reader.md", 1035}, {"editor.md", 1352}, {"maker.md", 977}, {"learner.md", 1958}};
  // The loop refuses unknown names and the count shows that none is missing; only together do they
  // prove the folder holds exactly the five expected agents.
  std::size_t agents = 0;
  for (const auto& entry : fs::directory_iterator(root() / "builtin/agents")) {
    const std::string name = entry.path().filename().string();
    ASSERT_TRUE(agent_sizes.contains(name)) << name;
    EXPECT_EQ(fs::file_size(entry.path()), agent_sizes.at(name)) << name;
    ++agents;
  }
  EXPECT_EQ(agents, 5u);
  EXPECT_TRUE(
      read_bytes(root() / "builtin/agents/maker.md")
          .starts_with("---\n{\n  \"name\": \"maker\",\n  \"description\": \"Use to write design files or "
                       "generate independent assets.\",\n  \"model\": \"kiv-lite\",\n  \"effort\": \"medium\",\n"
                       "  \"maxTurns\": 40,\n  \"skills\": [\n    \"kiv:kiv-generate-asset\"\n  ],\n"));
  // Neither the previous builtin folder nor a temporary entry directly under the root may remain
  // after a successful run.
  EXPECT_FALSE(fs::exists(root() / "cache/builtin-previous"));
  for (const auto& entry : fs::directory_iterator(root())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }

  // Times are compared as well as names, so even rewriting a file with the same bytes would fail
  // the test.
  const auto before = tree_times(root());
  ASSERT_TRUE(ensure("acct-1").has_value());
  EXPECT_EQ(tree_times(root()), before);
}

TEST_F(LayoutTest, AnyChangeToBuiltinFilesRefreshesTheWholeFolder) {
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"one byte of an agent",
       [&] {
         auto text = read_bytes(root() / "builtin/agents/editor.md");
         // The byte is swapped for one that surely differs while the length stays the same, so
         // comparing file sizes would not notice this change.
         text[10] = text[10] == 'x' ? 'y' : 'x';
         write_bytes(root() / "builtin/agents/editor.md", text);
       }},
      {"one byte of the prompt",
       [&] { write_bytes(root() / "builtin/KIV.md", std::string(builtin_base_prompt()) + " "); }},
      {"a sixth agent", [&] { write_bytes(root() / "builtin/agents/extra.md", "x"); }},
      {"no version stamp", [&] { fs::remove(root() / "builtin/.app-version"); }},
  };
  ASSERT_TRUE(ensure().has_value());
  for (const auto& [label, change] : changes) {
    // The stray file is put back in each round. Its disappearance shows that the folder was
    // replaced as a whole and not patched file by file.
    write_bytes(root() / "builtin/user-notes.txt", "mine");
    change();
    ASSERT_TRUE(ensure().has_value()) << label;
    // Index 2 relies on the order of the embedded list, in which editor.md comes third.
    EXPECT_EQ(read_bytes(root() / "builtin/agents/editor.md"), builtin_agent_files()[2].text) << label;
    EXPECT_EQ(read_bytes(root() / "builtin/KIV.md"), builtin_base_prompt()) << label;
    EXPECT_TRUE(fs::exists(root() / "builtin/.app-version")) << label;
    EXPECT_FALSE(fs::exists(root() / "builtin/agents/extra.md")) << label;
    EXPECT_FALSE(fs::exists(root() / "builtin/user-notes.txt")) << label;
  }
}

TEST_F(LayoutTest, ExistingDefaultFilesAreNeverOverwritten) {
  // Neither file has the default content, and the Dock is not even valid JSON. The layout still
  // succeeds, so the presence of a default file is enough and a broken Dock does not stop it.
  write_bytes(root() / "settings.json", "{\"other\":1}");
  write_bytes(account_dir("a") / "dock.json", "[broken");
  ASSERT_TRUE(ensure("a").has_value());
  EXPECT_EQ(read_bytes(root() / "settings.json"), "{\"other\":1}");
  EXPECT_EQ(read_bytes(account_dir("a") / "dock.json"), "[broken");

  // A malformed settings file is kept too; only the answer's record cannot be built.
  write_bytes(root() / "settings.json", "not json");
  EXPECT_FALSE(ensure("a").has_value());
  EXPECT_EQ(read_bytes(root() / "settings.json"), "not json");
}

TEST_F(LayoutTest, LinkedRootIsRefusedBeforeAnythingIsCreated) {
  const fs::path elsewhere = home_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // Creating the state leaves the root absent, which is why the link can be placed at that path.
  // If the step followed it, the new tree would appear in "elsewhere".
  fs::create_directory_symlink(elsewhere, root());
  const auto result = ensure("a");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Refusing linked path: " + root().string());
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The ids cover an empty name, the dot names, both slashes, a colon and a percent-encoded slash.
// The two checks at the end place the failure: settings.json is already written, but the migration
// marker is not.
TEST_F(LayoutTest, UnsafeAccountIdFailsAfterTheSharedFolders) {
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "a:b", "a%2fb"}) {
    const auto result = ensure(std::string(id));
    ASSERT_FALSE(result.has_value()) << id;
    EXPECT_EQ(result.error(), "accountId contains an unsafe path segment.") << id;
  }
  EXPECT_TRUE(fs::exists(root() / "settings.json"));
  EXPECT_FALSE(fs::exists(root() / ".legacy-migration-v1.json"));
}

TEST_F(LayoutTest, MissingShippedSkillsCreatesNothing) {
  // The sources carry an error in place of a folder. It is returned unchanged, before even the
  // root is created.
  const LayoutSources missing{std::unexpected(std::string("Could not find bundled KivSkills resources.")), "0.10.0"};
  const auto result = ensure_kiv_files_layout(state_, missing, std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Could not find bundled KivSkills resources.");
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(LayoutTest, LegacyFilesAreCopiedOnceAndAConflictKeepsBothCopies) {
  const fs::path legacy = state_->app_data_dir;
  write_bytes(legacy / "KivSkills/old-skill/SKILL.md", "old skill");
  write_bytes(legacy / "generated/img.png", "png bytes");
  // Same relative path as the legacy skill but other bytes, which makes it a conflict; neither
  // copy may be chosen silently.
  write_bytes(root() / "skills/old-skill/SKILL.md", "a different skill");

  const auto conflict = ensure();
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error(),
            "Migration conflict; both copies retained: " + (root() / "skills/old-skill/SKILL.md").string());
  EXPECT_FALSE(fs::exists(root() / ".legacy-migration-v1.json"));
  EXPECT_FALSE(fs::exists(root() / "builtin/KIV.md"));  // the builtin check does not run in that call

  // With equal bytes on both sides the conflict is gone, and the next call completes the migration
  // and leaves the sources in place.
  write_bytes(root() / "skills/old-skill/SKILL.md", "old skill");
  ASSERT_TRUE(ensure().has_value());
  EXPECT_EQ(read_bytes(root() / "cache/legacy-generated/assets/img.png"), "png bytes");
  EXPECT_EQ(read_bytes(legacy / "KivSkills/old-skill/SKILL.md"), "old skill");
  EXPECT_TRUE(fs::exists(root() / ".legacy-migration-v1.json"));

  // The marker file now exists, so a file that turns up later in the legacy folder is no longer
  // copied.
  write_bytes(legacy / "generated/later.png", "later");
  ASSERT_TRUE(ensure().has_value());
  EXPECT_FALSE(fs::exists(root() / "cache/legacy-generated/assets/later.png"));
}

TEST_F(LayoutTest, LinkAtThePreviousBuiltinPlaceStopsARefreshBeforeTheBuiltinFolderIsTouched) {
  ASSERT_TRUE(ensure().has_value());
  // The edit makes a refresh due; without it the linked path might not be reached. That the edit
  // survives shows the link was refused before the builtin folder was moved or rewritten.
  write_bytes(root() / "builtin/KIV.md", "edited");
  fs::create_directory_symlink(home_.root(), root() / "cache/builtin-previous");
  const auto result = ensure();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Refusing linked path: " + (root() / "cache/builtin-previous").string());
  EXPECT_EQ(read_bytes(root() / "builtin/KIV.md"), "edited");
}

}  // namespace
}  // namespace kiv::testing
