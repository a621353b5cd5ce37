/*
 * Covers how an exported conversation gets its file name, its destination and its contents. A
 * target inside the exports folder is written at once, while other targets, or none, go through a
 * save dialog, here replaced by one with a fixed answer. The chosen path may come back as plain
 * text or as a file URL, and it gains the .md extension if it has none. The write itself is tested
 * separately, with failures that must leave an existing file whole.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "store/conversation_export.hpp"
#include "store/export_file_name.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

// Stands in for the shell's save dialog: records what it was asked and gives a fixed answer.
class ScriptedDialog : public SaveFileDialog {
 public:
  explicit ScriptedDialog(std::optional<Answer> answer) : answer_(std::move(answer)) {}
  std::optional<Answer> ask(const SaveDialogRequest& request) override {
    asked.push_back(request);
    return answer_;
  }
  // Kept in order of asking, so an empty list proves that no dialog was shown.
  std::vector<SaveDialogRequest> asked;

 private:
  // Two kinds of nothing are kept apart: an empty optional is a dialog that went away without
  // answering, while an Answer without a path is the user's cancel.
  std::optional<Answer> answer_;
};

class ConversationExportTest : public ::testing::Test {
 protected:
  std::filesystem::path exports() const { return temp_.path() / "exports"; }
  // The "sub" folder must exist because one target passes through "sub/..".
  void SetUp() override { std::filesystem::create_directories(exports() / "sub"); }
  static ExportConversationSessionRequest request(std::optional<std::string> target,
                                                  std::optional<std::string> title = std::nullopt,
                                                  std::optional<std::string> session = std::nullopt) {
    return {"# Title\n\nbody\n", std::move(target), std::move(session), std::move(title)};
  }
  ScopedTempDir temp_;
};

TEST(ExportFileName, SanitizedTitleAndSessionParts) {
  struct Case {
    std::string_view text;
    std::string_view cleaned;
  };
  // White space and forbidden characters turn into hyphens, runs collapse to one, and hyphens and
  // dots at the ends are dropped. For example, "talk / about: what? " becomes "talk-about-what".
  // The zero-width space U+200B is not white space in Unicode, so it stays.
  const Case cases[] = {
      {"  My talk / about: what? ", "My-talk-about-what"},
      {"a - b", "a-b"},
      {"..hidden..", "hidden"},
      {"-- x --", "x"},
      {"tab\there\u00a0nbsp\u3000ideo\u2003em", "tab-here-nbsp-ideo-em"},
      {"日本語 テキスト", "日本語-テキスト"},
      {"\u200bzero", "\u200bzero"},
      {"   ", ""},
      {"/:?*", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name_chars(c.text), c.cleaned) << c.text;
  EXPECT_EQ(sanitize_file_name_chars(std::string(100, 'x')), std::string(80, 'x'));
  // The limit of 80 counts characters, not bytes. Each "é" takes two bytes in UTF-8, so a cut at
  // 80 bytes would leave 40 of them.
  std::string wide;
  for (int i = 0; i < 90; ++i) wide += "é";
  std::string expected;
  for (int i = 0; i < 80; ++i) expected += "é";
  EXPECT_EQ(sanitize_file_name_chars(wide), expected);

  EXPECT_EQ(export_file_name_from_title("Plan: v2?", "abc", 1234), "1234-Plan-v2-abc.md");
  // A missing title and a blank session each fall back to a fixed word, so the name has three
  // parts here too.
  EXPECT_EQ(export_file_name_from_title(std::nullopt, " ", 5), "5-conversation-session.md");
}

TEST_F(ConversationExportTest, TargetInsideTheExportsFolderIsWrittenWithoutADialog) {
  ScriptedDialog dialog(std::nullopt);
  // The ".." has to be resolved before the path is compared with the exports folder, and "notes"
  // must end up as "notes.md".
  const auto target = exports() / "sub" / ".." / "sub" / "notes";
  auto answer = export_conversation(request("  " + target.string() + " "), exports(), &dialog);
  ASSERT_TRUE(answer) << answer.error();
  // The answer holds the canonical path, which differs from the temporary path wherever that runs
  // through a link.
  const auto written = std::filesystem::canonical(exports()) / "sub" / "notes.md";
  EXPECT_EQ(*answer, (Json{{"ok", true}, {"path", written.string()}}));
  EXPECT_EQ(read_file(written), "# Title\n\nbody\n");
  EXPECT_TRUE(dialog.asked.empty());
}

TEST_F(ConversationExportTest, OtherTargetsGoThroughTheDialog) {
  const auto outside = temp_.path() / "outside";
  std::filesystem::create_directories(outside);
  ScriptedDialog dialog(SaveFileDialog::Answer{(outside / "picked.txt").string()});
  auto answer = export_conversation(request((outside / "proposed.md").string()), exports(), &dialog);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["path"], (outside / "picked.txt").string());
  ASSERT_EQ(dialog.asked.size(), 1u);
  EXPECT_EQ(dialog.asked[0].title, "Export conversation");
  EXPECT_EQ(dialog.asked[0].filter_name, "Markdown");
  EXPECT_EQ(dialog.asked[0].extensions, std::vector<std::string>{"md"});
  EXPECT_EQ(dialog.asked[0].file_name, "proposed.md");
  EXPECT_EQ(dialog.asked[0].start_folder, outside);

  // The localhost host is accepted, "%20" is decoded to a space and .md is added, giving "a b.md".
  // The earlier "picked.txt" kept its own extension.
  ScriptedDialog no_folder(SaveFileDialog::Answer{"file://localhost" + (outside / "a%20b").string()});
  answer = export_conversation(request((temp_.path() / "missing" / "x.md").string()), exports(), &no_folder);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["path"], (outside / "a b.md").string());
  EXPECT_EQ(no_folder.asked[0].file_name, "x.md");
  // The proposed folder does not exist, so the dialog gets the file name but no folder to start
  // in.
  EXPECT_FALSE(no_folder.asked[0].start_folder);

  // The leading dot belongs to the name and does not start an extension, so .md is still added.
  ScriptedDialog named(SaveFileDialog::Answer{(outside / ".notes").string()});
  answer = export_conversation(request(std::nullopt, "A title", "s-1"), exports(), &named);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["path"], (outside / ".notes.md").string());
  // Only the end is compared, because the number in front changes from run to run.
  EXPECT_TRUE(named.asked[0].file_name.ends_with("-A-title-s-1.md")) << named.asked[0].file_name;
}

TEST_F(ConversationExportTest, DialogOutcomes) {
  // A cancel is an ordinary answer with ok set to false, whereas a dialog that closed or was not
  // given is an error.
  ScriptedDialog cancelled(SaveFileDialog::Answer{std::nullopt});
  EXPECT_EQ(export_conversation(request(" "), exports(), &cancelled), (Json{{"cancelled", true}, {"ok", false}}));
  ScriptedDialog closed(std::nullopt);
  EXPECT_EQ(export_conversation(request(std::nullopt), exports(), &closed).error(),
            "the export dialog closed unexpectedly");
  EXPECT_EQ(export_conversation(request(std::nullopt), exports(), nullptr).error(),
            "the export dialog closed unexpectedly");
  ScriptedDialog remote(SaveFileDialog::Answer{"file://server/share/x.md"});
  EXPECT_EQ(export_conversation(request(std::nullopt), exports(), &remote).error(),
            "the chosen export path is invalid: URL is not a valid path");
}

// A failed write never damages the file it was meant to replace, and a link is refused.
TEST_F(ConversationExportTest, ExistingFilesAreReplacedWholeAndLinksRefused) {
  const auto target = exports() / "keep.md";
  write_file(target, "old");
  ASSERT_TRUE(write_conversation_export(target, "new"));
  EXPECT_EQ(read_file(target), "new");

  const auto link = exports() / "link.md";
  // The link points at nothing. An existence check that follows links would report no file here,
  // so the link itself has to be examined.
  std::filesystem::create_symlink(temp_.path() / "nowhere", link);
  EXPECT_EQ(write_conversation_export(link, "x").error(), "refusing to overwrite the symbolic link " + link.string());
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  // A write cut short by a file size limit (as a full disk would) keeps the old file.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // By default SIGXFSZ ends the process. Ignoring it makes the oversized write return an error
  // that the code under test can handle.
  const auto previous_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, because an unprivileged process could not raise the hard limit
  // again.
  small.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &small);
  auto failed = write_conversation_export(target, "a longer text than the limit allows");
  // Put back before the assertions, since a failing ASSERT returns at once and would leave the
  // limit on the whole test process.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("failed to write conversation export " + target.string() + ": "))
      << failed.error();
  EXPECT_EQ(read_file(target), "new");
  // A folder in the way of the rename fails without touching anything beside it.
  std::filesystem::create_directories(exports() / "dir.md");
  EXPECT_FALSE(write_conversation_export(exports() / "dir.md", "x"));
  EXPECT_EQ(read_file(target), "new");
  ASSERT_TRUE(write_conversation_export(exports() / "empty", ""));
  EXPECT_EQ(read_file(exports() / "empty.md"), "");
}

}  // namespace
}  // namespace kiv::testing
