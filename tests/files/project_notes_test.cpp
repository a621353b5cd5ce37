/*
 * Covers the KIV.md notes of a project from two sides: the settings page, which reads them and
 * later sends an edit, and the system prompt, which reads them as one of its sources. An edit
 * carries back the project identity and text that the page read, so a write can be refused if
 * either has changed since. The settings calls are handed the project info directly, while the
 * prompt reader takes only the shared state, so its cases must track the project first. The two
 * sides also differ in their size limit and in some error texts.
 */
#include "files/project_notes.hpp"

#include <gtest/gtest.h>

#include "files/layout.hpp"
#include "files/project_paths.hpp"
#include "files_fixture.hpp"
#include "support/pipe_writer.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

class ProjectNotesTest : public FilesTest {
 protected:
  fs::path work() const { return home_.root() / "work"; }
  Json project(std::string_view name = "Spot") const {
    return Json{{"projectName", name}, {"projectPath", (work() / "Spot.aep").string()}, {"isSaved", true}};
  }
  // Echoes the four values of an earlier read and adds the new text last. Passing old notes is how
  // the tests build a stale edit.
  ProjectNotesEdit edit_of(const Json& notes, std::string text) const {
    return {notes["projectRoot"], notes["projectName"], notes["projectPath"], notes["text"], std::move(text)};
  }
};

TEST_F(ProjectNotesTest, ReadsAndWritesTheNotesOfTheOpenProject) {
  const auto empty = read_settings_project_memory(state_, project());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (Json{{"projectName", "Spot"},
                          {"projectPath", (work() / "Spot.aep").string()},
                          {"projectRoot", (work() / ".kiv-files").string()},
                          {"text", ""}}));
  // Reading reports where the notes would live without creating the folder.
  EXPECT_FALSE(fs::exists(work()));

  // The text is stored byte for byte, so the CRLF survives. From here on *empty is stale, since it
  // still holds the empty text.
  ASSERT_TRUE(write_settings_project_memory(state_, project(), edit_of(*empty, "notes\r\n")));
  EXPECT_EQ(read_bytes(work() / ".kiv-files/KIV.md"), "notes\r\n");

  // The memory tool (or anyone) changed the text since the page read it.
  EXPECT_EQ(write_settings_project_memory(state_, project(), edit_of(*empty, "mine")).error(),
            "Project notes changed; reload before saving");
  // Another project is open now: reported before the text comparison.
  EXPECT_EQ(write_settings_project_memory(state_, project("Other"), edit_of(*empty, "mine")).error(),
            "Project changed; reopen its notes");
  // Built from a fresh read so that the text matches and only the path, a number instead of a
  // string, can cause the refusal.
  ProjectNotesEdit numbered = edit_of(*read_settings_project_memory(state_, project()), "x");
  numbered.project_path = 7;
  EXPECT_EQ(write_settings_project_memory(state_, project(), numbered).error(), "Project changed; reopen its notes");
  EXPECT_EQ(read_bytes(work() / ".kiv-files/KIV.md"), "notes\r\n");

  // An error in place of the project info is passed through unchanged.
  EXPECT_EQ(read_settings_project_memory(state_, std::unexpected(std::string("No active AE project"))).error(),
            "No active AE project");
}

TEST_F(ProjectNotesTest, SizeAndEncodingLimitsApplyToReadsAndWrites) {
  const auto notes = read_settings_project_memory(state_, project());
  ASSERT_TRUE(notes.has_value());
  EXPECT_TRUE(write_settings_project_memory(state_, project(), edit_of(*notes, std::string(1'048'576, 'n'))));
  // These notes are stale as well, because the write above replaced the empty text. The size error
  // is still the one reported, so size is checked before the text comparison.
  EXPECT_EQ(write_settings_project_memory(state_, project(), edit_of(*notes, std::string(1'048'577, 'n'))).error(),
            "Project notes exceed 1 MiB");

  write_bytes(work() / ".kiv-files/KIV.md", std::string(1'048'577, 'n'));
  EXPECT_EQ(read_settings_project_memory(state_, project()).error(), "Project notes exceed 1 MiB");
  // The bytes e2 82 begin a three-byte UTF-8 character that never ends; they start at index 2,
  // after "ab".
  write_bytes(work() / ".kiv-files/KIV.md", "ab\xe2\x82");
  EXPECT_EQ(read_settings_project_memory(state_, project()).error(), "incomplete utf-8 byte sequence from index 2");
}

TEST_F(ProjectNotesTest, NotesThatAreAPipeAreRefusedWithoutWaitingForAWriter) {
  fs::create_directories(home_.root() / "KivSkills");
  // The prompt sources include the built-in prompt, so the layout is set up first and the pipe is
  // left as the cause of the failure.
  ASSERT_TRUE(ensure_kiv_files_layout(state_, {home_.root() / "KivSkills", "0.10.0"}, std::nullopt));
  ASSERT_TRUE(track_active_project_path(state_, project()));
  fs::create_directories(work() / ".kiv-files");
  // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to be
  // found out without such an open.
  const PipeWriter writer(work() / ".kiv-files/KIV.md", "piped notes");
  ASSERT_TRUE(writer.made());
  const auto notes = read_settings_project_memory(state_, project());
  ASSERT_FALSE(notes) << *notes;
  EXPECT_EQ(notes.error(), "not a regular file");
  const auto sources = system_prompt_source_files(*state_);
  ASSERT_FALSE(sources) << *sources;
  EXPECT_EQ(sources.error(), "not a regular file");
}

TEST_F(ProjectNotesTest, UnsavedProjectsUseTheirCacheFolderAndLinkedRootsAreRefused) {
  const Json unsaved{{"projectName", "Untitled"}, {"projectPath", nullptr}};
  const auto notes = read_settings_project_memory(state_, unsaved);
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ((*notes)["projectRoot"], project_cache_dir(*state_, std::nullopt).string());
  EXPECT_EQ((*notes)["projectPath"], nullptr);

  fs::create_directories(work());
  // The link target is a real directory, so the refusal is about the link itself and not a missing
  // folder.
  fs::create_directory_symlink(home_.root(), work() / ".kiv-files");
  EXPECT_EQ(read_settings_project_memory(state_, project()).error(),
            "Refusing linked path: " + (work() / ".kiv-files").string());
}

TEST_F(ProjectNotesTest, PromptSourcesAreTheBasePromptAndTheCurrentProjectsNotes) {
  fs::create_directories(home_.root() / "KivSkills");
  ASSERT_TRUE(ensure_kiv_files_layout(state_, {home_.root() / "KivSkills", "0.10.0"}, std::nullopt));
  const auto none = system_prompt_source_files(*state_);
  ASSERT_TRUE(none.has_value());
  // Missing notes give an empty string, not an error.
  EXPECT_EQ((*none)["project"], "");
  EXPECT_EQ((*none)["builtin"], read_bytes(root() / "builtin/KIV.md"));

  ASSERT_TRUE(track_active_project_path(state_, project()));
  // One byte over the settings page's limit, yet the prompt reader returns the text whole.
  write_bytes(work() / ".kiv-files/KIV.md", std::string(1'048'577, 'n'));
  EXPECT_EQ((*system_prompt_source_files(*state_))["project"].get_ref<const std::string&>().size(), 1'048'577u);
  // The byte ff cannot occur in UTF-8 at all. The prompt reader words this error differently from
  // the settings reader.
  write_bytes(work() / ".kiv-files/KIV.md", "\xff");
  EXPECT_EQ(system_prompt_source_files(*state_).error(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace kiv::testing
