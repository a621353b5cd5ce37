/*
 * Drives three skill tools through a fixture that keeps a scratch tree, and compares what they
 * print with JSON text built here. A test adds a skill folder, places files, links or pipes next
 * to its manifest, runs a tool with raw JSON arguments and checks the output, by whole line where
 * it can and by fragment where the rest is not the subject. The skill record inside an answer
 * comes from an ExpectedSkill that the test adjusts to the manifest it wrote. Files must be in
 * place before the run that should see them, and a test that reuses a skill name removes the
 * skills folder first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "skill_fixture.hpp"
#include "support/pipe_writer.hpp"
#include "test_files.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

// The JSON text of a string value as the tools print it.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Bytes of a multi-byte UTF-8 character are copied one by one, so a byte order mark or an
      // accented letter stays unescaped in the expected line. Control characters without a case
      // above would also be copied raw, so texts passed in should not hold them.
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

// Joins whole pieces, since the fill constructor of std::string repeats a single char and could
// not repeat a two- or three-byte character. A count of 0 gives an empty string.
std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

class SkillToolTest : public ::testing::Test {
 protected:
  SkillFixture fixture_;
};

// No skill is installed here, so an answer about arguments shows that the check came before the
// lookup.
TEST_F(SkillToolTest, ArgumentsAreCheckedBeforeAnySkillIsRead) {
  const std::string name_required = error_line("INVALID_TOOL_ARGUMENTS", "name is required");
  // Each tool gets JSON that is not an object as well as objects whose name is absent, null or a
  // number, and all share one message. The file-reading tool also lacks a path in these calls,
  // which fixes that the name is reported first.
  for (const std::string tool : {"kiv_read_skill", "kiv_read_skill_file", "kiv_list_skill_files"}) {
    for (const std::string arguments : {"{}", "null", "[]", "\"x\"", R"({"name":null})", R"({"name":42})"}) {
      EXPECT_EQ(fixture_.run(tool, arguments).out, name_required) << tool << " " << arguments;
    }
  }
  const std::string path_required = error_line("INVALID_TOOL_ARGUMENTS", "path is required");
  // The name matches nothing, yet the missing path is what gets reported, so both arguments are
  // checked before any lookup. A path of the wrong type counts as missing.
  EXPECT_EQ(fixture_.run("kiv_read_skill_file", R"({"name":"nothing-matches"})").out, path_required);
  EXPECT_EQ(fixture_.run("kiv_read_skill_file", R"({"name":"x","path":7})").out, path_required);
  // Spaces and capitals do not make a name unusable: the lookup runs, and its message repeats the
  // name exactly as sent.
  EXPECT_EQ(fixture_.run("kiv_read_skill", R"({"name":" Mixed Case "})").out,
            error_line("SKILL_NOT_FOUND", "Skill ' Mixed Case ' is not installed or enabled."));
}

TEST_F(SkillToolTest, ReadSkillGivesRecordExecutionTextHashAndInventory) {
  // The manifest starts with a UTF-8 byte order mark. The execution block behind it must still be
  // parsed, while the mark itself stays in the returned markdown and in the hashed bytes.
  const std::string markdown = "\xEF\xBB\xBF" + skill_markdown("brand", "summary: s\nexecution:\n  type: script\n"
                                                                        "  scripts: [run.py, lib.py]\n  runners: [node]\n");
  const auto skill_dir = fixture_.add_skill("brand", markdown);
  // Eight of these fourteen files belong in the inventory. Under references each one counts unless
  // it or a folder above it starts with a dot; under assets only the exact spelling README.md
  // counts, at any depth shown here; scripts are left out. The names a-b.md, a.md and a/b.md pin
  // the byte order of the sort, because '-' comes before '.' and '.' before '/'.
  for (const std::string file : {"references/guide.md", "references/README.md", "references/deep/notes.txt",
                                 "references/a-b.md", "references/a.md", "references/a/b.md", "references/.notes.md",
                                 "references/.git/config", "assets/logo.png", "assets/Readme.md", "assets/README.MD",
                                 "assets/README.md", "assets/fonts/README.md", "scripts/run.py"}) {
    write_file(skill_dir / file, "x");
  }
  // A folder reached through a link inside references must add nothing to the inventory, so
  // linked.md is missing from the expected list below.
  fs::create_directories(fixture_.root() / "outside" / "deeper");
  write_file(fixture_.root() / "outside" / "deeper" / "linked.md", "x");
  fs::create_directory_symlink(fixture_.root() / "outside", skill_dir / "references" / "linked");

  // The summary, the type and the two lists are given as ready JSON text with their own quotes and
  // brackets, while the content hash is the bare digest.
  ExpectedSkill skill = named_skill("brand");
  skill.summary = R"("s")";
  skill.execution_type = R"("script")";
  skill.scripts = R"(["run.py","lib.py"])";
  skill.runners = R"(["node"])";
  skill.content_hash = sha256_hex(markdown);
  // Asking for Brand finds brand, so the lookup ignores case. The whole line is compared, which
  // also fixes the order of the keys. The primary script is the first one listed, and the declared
  // runner node does not replace kiv_run_skill as the preferred runner.
  EXPECT_EQ(fixture_.run("kiv_read_skill", R"({"name":"Brand"})").out,
            R"({"assetsAvailable":true,"execution":{"preferredRunner":"kiv_run_skill","primaryScript":"run.py",)"
            R"("runners":["node"],"scripts":["run.py","lib.py"],"type":"script"},"isTaskCompletion":false,"markdown":)" +
                json_text(markdown) +
                R"(,"nextRequiredTool":"kiv_run_skill","ok":true,"referenceFiles":["assets/README.md",)"
                R"("assets/fonts/README.md","references/README.md","references/a-b.md","references/a.md",)"
                R"("references/a/b.md","references/deep/notes.txt","references/guide.md"],"referencesAvailable":true,)"
                R"("scriptsAvailable":true,"skill":)" +
                skill.json() + R"(,"skillDir":)" + json_quoted(skill_dir.string()) + "}\n");
}

// Covers manifests and reference files that exist by name but must not be read. For manifests the
// answer is the same as for a skill that does not exist.
TEST_F(SkillToolTest, APipeADeviceOrALinkOutOfTheFolderIsNeverReadAsASkillFile) {
  const auto good = fixture_.add_skill("good", skill_markdown("good"));
  const auto skills_root = good.parent_path();
  fs::create_directories(skills_root / "piped");
  // The pipe carries a well-formed manifest, so the refusal has to come from the kind of file and
  // not from its content.
  const PipeWriter manifest_pipe(skills_root / "piped" / "SKILL.md", skill_markdown("piped"));
  // Without this stop a pipe that could not be created would leave the folder empty, and the
  // expected not-found answer would come for the wrong reason.
  ASSERT_TRUE(manifest_pipe.made());
  fs::create_directories(skills_root / "zero");
  // Reading /dev/zero never reaches an end of file, so a tool that read the manifest to its end
  // would not return.
  fs::create_symlink("/dev/zero", skills_root / "zero" / "SKILL.md");
  // The link target is an ordinary manifest outside the skills folder; only its location speaks
  // against it.
  write_file(fixture_.root() / "outside" / "SKILL.md", skill_markdown("linked"));
  fs::create_directories(skills_root / "linked");
  fs::create_symlink(fixture_.root() / "outside" / "SKILL.md", skills_root / "linked" / "SKILL.md");
  // The x characters alone make 1,048,576 bytes, and the manifest text in front takes the file
  // over one mebibyte. The front part is well formed, so size is the only reason for the refusal.
  write_file(skills_root / "huge" / "SKILL.md", skill_markdown("huge") + std::string(1024 * 1024, 'x'));
  for (const std::string name : {"piped", "zero", "linked", "huge"}) {
    EXPECT_EQ(fixture_.run("kiv_read_skill", R"({"name":")" + name + R"("})").out,
              error_line("SKILL_NOT_FOUND", "Skill '" + name + "' is not installed or enabled."));
  }
  fs::create_directories(good / "references");
  // Here the skill itself is found, so the answer names the requested file and says why it was not
  // read.
  const PipeWriter file_pipe(good / "references" / "pipe.md", "piped text");
  ASSERT_TRUE(file_pipe.made());
  EXPECT_EQ(fixture_.run("kiv_read_skill_file", R"({"name":"good","path":"references/pipe.md"})").out,
            error_line("FILE_NOT_FOUND", "Could not read skill file 'references/pipe.md': not a regular file"));
  // The pipe still lies among the references, and taking the inventory must neither fail nor wait
  // on it.
  EXPECT_NE(fixture_.run("kiv_read_skill", R"({"name":"good"})").out.find(R"("ok":true)"), std::string::npos);
}

TEST_F(SkillToolTest, ReferenceFilesAreSortedThenCutToFifty) {
  const auto skill_dir = fixture_.add_skill("many", skill_markdown("many"));
  // This name sorts before everything under references and takes one of the fifty places, although
  // its file is written last.
  std::vector<std::string> expected = {"assets/README.md"};
  for (int i = 0; i < 60; ++i) {
    // The leading zero makes byte order agree with number order: without it doc10 would sort
    // before doc2.
    const std::string name = "references/doc" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".md";
    write_file(skill_dir / name, "x");
    // The list starts with one name, so 49 more go in, doc00 to doc48. With 61 files on disk,
    // doc49 to doc59 are the eleven that must be cut.
    if (expected.size() < 50) expected.push_back(name);
  }
  write_file(skill_dir / "assets" / "README.md", "x");
  std::string files;
  for (const auto& name : expected) files += (files.empty() ? "" : ",") + json_quoted(name);
  const std::string out = fixture_.run("kiv_read_skill", R"({"name":"many"})").out;
  // The closing bracket and the next key are part of the search text, so a fifty-first name would
  // make it fail.
  EXPECT_NE(out.find(R"("referenceFiles":[)" + files + R"(],"referencesAvailable":true,)"), std::string::npos) << out;
}

// The availability flags and the file list follow different rules: a linked folder or even a plain
// file makes its flag true, while the list does not look through the linked folder. There is no
// assets entry, so that flag is false.
TEST_F(SkillToolTest, InventoryFlagsCountAnyEntryButLinkedFoldersAddNoFiles) {
  const auto skill_dir = fixture_.add_skill("inv", skill_markdown("inv"));
  write_file(fixture_.root() / "docs" / "guide.md", "x");
  fs::create_directory_symlink(fixture_.root() / "docs", skill_dir / "references");
  write_file(skill_dir / "scripts", "a plain file");
  // Cuts the part from the file list up to the skill record. The closing quote in the second
  // search text keeps it from matching skillDir.
  const auto inventory_of = [&](const CliRun& run) {
    const auto start = run.out.find(R"("referenceFiles")");
    return run.out.substr(start, run.out.find(R"(,"skill")") - start);
  };
  EXPECT_EQ(inventory_of(fixture_.run("kiv_read_skill", R"({"name":"inv"})")),
            R"("referenceFiles":[],"referencesAvailable":true,"scriptsAvailable":true)");
  EXPECT_TRUE(fixture_.run("kiv_read_skill", R"({"name":"inv"})").out.starts_with(R"({"assetsAvailable":false,)"));
}

TEST_F(SkillToolTest, FileNamesThatAreNotUtf8ShowTheReplacementCharacter) {
  const auto skill_dir = fixture_.add_skill("odd", skill_markdown("odd"));
  // The byte 0xFF cannot occur in UTF-8, so this name has no exact form in JSON text. The test
  // needs a file system that accepts such bytes in names.
  write_file(skill_dir / "references" / "bad\xFF.md", "x");
  const std::string shown = "references/bad\xEF\xBF\xBD.md";
  EXPECT_NE(fixture_.run("kiv_read_skill", R"({"name":"odd"})").out.find(R"("referenceFiles":[")" + shown + "\"]"),
            std::string::npos);
  const std::string listing = fixture_.run("kiv_list_skill_files", R"({"name":"odd"})").out;
  // The absolute path is changed in the same way as the relative one, so it shows where the file
  // is but no longer spells its real name.
  EXPECT_NE(listing.find(R"({"absolutePath":)" + json_quoted(skill_dir.string() + "/" + shown) +
                         R"(,"kind":"references","path":")" + shown + R"(","size":1})"),
            std::string::npos)
      << listing;
}

// A runner is named only when the type is exactly script and at least one script is listed. The
// second case differs by a capital letter: its type is echoed and its primary script is filled in,
// yet no runner or next tool follows. Without an execution block the type is null and the lists
// are empty.
TEST_F(SkillToolTest, OnlyAScriptTypeWithScriptsNamesTheRunner) {
  struct Case {
    std::string block;
    std::string execution;
  };
  const Case cases[] = {
      {"execution:\n  type: script\n", R"({"preferredRunner":null,"primaryScript":null,"runners":[],"scripts":[],"type":"script"})"},
      {"execution:\n  type: Script\n  scripts: [a.py]\n",
       R"({"preferredRunner":null,"primaryScript":"a.py","runners":[],"scripts":["a.py"],"type":"Script"})"},
      {"summary: none\n", R"({"preferredRunner":null,"primaryScript":null,"runners":[],"scripts":[],"type":null})"},
  };
  for (const Case& c : cases) {
    // The same skill name is used in each round, so the folder is emptied to keep one manifest
    // from meeting the one before it.
    fs::remove_all(fixture_.resources() / "KivSkills");
    fixture_.add_skill("k", skill_markdown("k", c.block));
    const std::string out = fixture_.run("kiv_read_skill", R"({"name":"k"})").out;
    EXPECT_NE(out.find(R"("execution":)" + c.execution + R"(,"isTaskCompletion":false,)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("nextRequiredTool":null,)"), std::string::npos) << out;
  }
}

TEST_F(SkillToolTest, MarkdownIsCutAtSixteenThousandCharactersButHashedWhole) {
  const std::string head = skill_markdown("long");
  // Takes each byte of head as one character and fills up to 16,000 characters with two-byte ones.
  // If head had 40 bytes, 15,960 characters would follow and the file would have 31,960 bytes, so
  // a cut counted in bytes would show at once.
  const std::string exact = head + repeated("\xC3\xA9", 16000 - head.size());  // two-byte characters
  const std::string longer = exact + "z";
  // The first pair sits exactly on the limit and comes back whole; the second loses just its final
  // z, while the hash below still covers that z.
  for (const auto& [markdown, expected] : {std::pair{exact, exact}, std::pair{longer, exact}}) {
    fs::remove_all(fixture_.resources() / "KivSkills");
    fixture_.add_skill("long", markdown);
    const std::string out = fixture_.run("kiv_read_skill", R"({"name":"long"})").out;
    EXPECT_NE(out.find(R"("markdown":)" + json_text(expected) + ","), std::string::npos);
    EXPECT_NE(out.find(R"("contentHash":")" + sha256_hex(markdown) + "\""), std::string::npos);
  }
}

TEST_F(SkillToolTest, ReadSkillFileStaysInsideTheSkillFolder) {
  const auto skill_dir = fixture_.add_skill("brand", skill_markdown("brand"));
  // The folder brand2 begins with the text brand, so comparing paths as plain text prefixes would
  // wrongly take it for a part of the first skill.
  const auto other_dir = fixture_.add_skill("brand2", skill_markdown("other"));
  write_file(skill_dir / "references" / "a.md", "inside");
  write_file(other_dir / "references" / "a.md", "neighbour");
  write_file(fixture_.root() / "secret.txt", "secret");
  // The link lies inside the skill while its target does not, so checking the text of the path
  // alone would let it through.
  fs::create_symlink(fixture_.root() / "secret.txt", skill_dir / "references" / "leak.md");
  const std::string skill = with(named_skill("brand"), [](ExpectedSkill& s) { s.summary = R"("s")"; }).json();
  const auto read = [&](const std::string& path) {
    return fixture_.run("kiv_read_skill_file", R"({"name":"brand","path":)" + json_quoted(path) + "}").out;
  };
  // The path in the answer is the one that was sent, dots and all, and not its resolved form.
  const auto content_line = [&](const std::string& path, const std::string& content) {
    return R"({"content":)" + json_text(content) + R"(,"ok":true,"path":)" + json_quoted(path) + R"(,"skill":)" + skill +
           R"(,"truncated":false})" + "\n";
  };
  const std::string escaped = error_line("INVALID_TOOL_ARGUMENTS", "Skill file path escaped the Skill package");
  // What counts is where a path ends up: one that leaves the folder and returns, or an absolute
  // one, is accepted when it resolves to a file inside.
  for (const std::string& path : std::vector<std::string>{"references/a.md", "././references/a.md",
                                                          "../brand/references/a.md",
                                                          (skill_dir / "references" / "a.md").string()}) {
    EXPECT_EQ(read(path), content_line(path, "inside")) << path;
  }
  // Each of these resolves to a place outside the skill folder, by climbing, by an absolute path
  // or through the link, and gets the same answer without a word on whether the target exists.
  for (const std::string& path :
       std::vector<std::string>{"../brand2/references/a.md", (other_dir / "references" / "a.md").string(),
                                "references/leak.md", "../../../secret.txt", (fixture_.root() / "secret.txt").string()}) {
    EXPECT_EQ(read(path), escaped) << path;
  }
  // These three all mean the skill folder itself. That is inside, so the escape check passes and
  // the failure is that of reading a directory, yet under the code FILE_NOT_FOUND.
  for (const std::string path : {"", "./", "."}) {
    EXPECT_EQ(read(path), error_line("FILE_NOT_FOUND", "Could not read skill file '" + path +
                                                           "': Is a directory (os error 21)"))
        << path;
  }
  EXPECT_EQ(read("references/none.md"),
            error_line("FILE_NOT_FOUND",
                       "Could not read skill file 'references/none.md': No such file or directory (os error 2)"));
}

TEST_F(SkillToolTest, ReadSkillFileReturnsStrictUtf8CutAtTwelveThousandCharacters) {
  const auto skill_dir = fixture_.add_skill("brand", skill_markdown("brand"));
  const std::string skill = with(named_skill("brand"), [](ExpectedSkill& s) { s.summary = R"("s")"; }).json();
  const std::string three_byte = "\xE2\x82\xAC";  // euro sign
  struct Case {
    std::string content;
    std::string expected;
    bool truncated;
  };
  // The limit counts characters: 5,000 euro signs are 15,000 bytes and still come back whole,
  // while 12,001 of them lose one. Exactly 12,000 is not marked as truncated. The last case shows
  // that a byte order mark and CRLF line ends are kept.
  const Case cases[] = {
      {"", "", false},
      {repeated("a", 12000), repeated("a", 12000), false},
      {repeated("a", 12001), repeated("a", 12000), true},
      {repeated(three_byte, 5000), repeated(three_byte, 5000), false},
      {repeated(three_byte, 12001), repeated(three_byte, 12000), true},
      {"\xEF\xBB\xBF" "line\r\n", "\xEF\xBB\xBF" "line\r\n", false},
  };
  for (const Case& c : cases) {
    write_file(skill_dir / "f.txt", c.content);
    EXPECT_EQ(fixture_.run("kiv_read_skill_file", R"({"name":"brand","path":"f.txt"})").out,
              R"({"content":)" + json_text(c.expected) + R"(,"ok":true,"path":"f.txt","skill":)" + skill +
                  R"(,"truncated":)" + (c.truncated ? "true" : "false") + "}\n")
        << c.content.size();
  }
  // The first 12,000 characters are valid and would fill the answer alone, but the bad byte after
  // them still fails the read, so validity is judged beyond the part that would be returned.
  write_file(skill_dir / "f.txt", repeated("a", 12000) + "\xFF");
  EXPECT_EQ(fixture_.run("kiv_read_skill_file", R"({"name":"brand","path":"f.txt"})").out,
            error_line("FILE_NOT_FOUND", "Could not read skill file 'f.txt': stream did not contain valid UTF-8"));
}

// The entries a listing should give: depth first, in the folder listing's
// own order, following links.
void expected_entries(const fs::path& skill_dir, const fs::path& folder, const std::string& kind, std::string& out) {
  // The order of a directory_iterator is unspecified, so the expected text is made by walking the
  // real folders and not from a fixed list. The files of a subfolder appear at the point where the
  // subfolder itself is met.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code error;
    // Both checks follow links, and a dangling link is neither a folder nor a file, so it adds
    // nothing.
    if (fs::is_directory(entry.path(), error)) {
      // Nothing here remembers visited folders, so a tree with a link back to a parent must not be
      // passed in; the test for such loops writes its expected line by hand.
      expected_entries(skill_dir, entry.path(), kind, out);
    } else if (fs::is_regular_file(entry.path(), error)) {
      // The same string is passed for each kind in turn, so the comma also separates the last file
      // of one kind from the first of the next.
      if (!out.empty()) out += ",";
      // The relative path is computed from the text alone, so a linked file keeps the name of its
      // link, whereas the size is that of the target.
      out += R"({"absolutePath":)" + json_quoted(entry.path().string()) + R"(,"kind":")" + kind + R"(","path":)" +
             json_quoted(entry.path().lexically_relative(skill_dir).string()) + R"(,"size":)" +
             std::to_string(fs::file_size(entry.path())) + "}";
    }
  }
}

TEST_F(SkillToolTest, ListSkillFilesWalksTheChosenKindFoldersFollowingLinks) {
  const auto skill_dir = fixture_.add_skill("brand", skill_markdown("brand"));
  write_file(skill_dir / "scripts" / "lib" / "util.js", "let x;");
  write_file(skill_dir / "scripts" / "run.py", "");
  // Hidden files and folders are listed here, unlike in the inventory that kiv_read_skill gives.
  write_file(skill_dir / "scripts" / ".hidden" / "tool.sh", "#!");
  write_file(skill_dir / "assets" / "README.md", "readme");
  write_file(skill_dir / "assets" / ".keep", "k");
  write_file(fixture_.root() / "shared" / "big.bin", std::string(1000, 'b'));
  fs::create_symlink(fixture_.root() / "shared" / "big.bin", skill_dir / "assets" / "link.bin");
  fs::create_symlink(fixture_.root() / "missing", skill_dir / "assets" / "dangling");
  fs::create_directory_symlink(fixture_.root() / "shared", skill_dir / "assets" / "shared");
  const std::string skill = with(named_skill("brand"), [](ExpectedSkill& s) { s.summary = R"("s")"; }).json();

  // The kind echoed in the answer and the folders walked are separate parameters, because an
  // unknown kind is echoed as sent while all three folders are listed.
  const auto line_for = [&](const std::string& kind_text, const std::vector<std::string>& kinds) {
    std::string files;
    for (const std::string& kind : kinds) {
      if (fs::exists(skill_dir / kind)) expected_entries(skill_dir, skill_dir / kind, kind, files);
    }
    return R"({"files":[)" + files + R"(],"kind":)" + json_quoted(kind_text) + R"(,"ok":true,"skill":)" + skill +
           R"(,"skillDir":)" + json_quoted(skill_dir.string()) + "}\n";
  };
  const auto list = [&](const std::string& arguments) { return fixture_.run("kiv_list_skill_files", arguments).out; };
  const std::string all = line_for("all", {"scripts", "references", "assets"});
  // Checks the helper itself: if it missed the linked file or took in the dangling link, a tool
  // with the same mistake would still match it.
  EXPECT_NE(all.find(R"("path":"assets/link.bin","size":1000)"), std::string::npos);
  EXPECT_EQ(all.find("dangling"), std::string::npos);
  EXPECT_EQ(list(R"({"name":"brand"})"), all);
  EXPECT_EQ(list(R"({"name":"brand","kind":5})"), all);
  EXPECT_EQ(list(R"({"name":"brand","kind":null})"), all);
  // Kinds are matched by exact case, so Scripts is unknown and widens the listing to everything,
  // as the empty string does.
  EXPECT_EQ(list(R"({"name":"brand","kind":"Scripts"})"), line_for("Scripts", {"scripts", "references", "assets"}));
  EXPECT_EQ(list(R"({"name":"brand","kind":""})"), line_for("", {"scripts", "references", "assets"}));
  EXPECT_EQ(list(R"({"name":"brand","kind":"scripts"})"), line_for("scripts", {"scripts"}));
  // The folder does not exist, which gives an empty list and not an error.
  EXPECT_EQ(list(R"({"name":"brand","kind":"references"})"), line_for("references", {}));
}

TEST_F(SkillToolTest, ListSkillFilesEndsABranchAtALinkBackToItsOwnFolder) {
  const auto skill_dir = fixture_.add_skill("brand", skill_markdown("brand"));
  write_file(skill_dir / "scripts" / "lib" / "util.js", "x");
  // Both links lead back to scripts, one by an absolute target and one by a relative target that
  // resolves from the folder holding the link. The file must therefore appear once, with no second
  // entry such as scripts/lib/loop/lib/util.js.
  fs::create_directory_symlink(skill_dir / "scripts", skill_dir / "scripts" / "lib" / "loop");
  fs::create_directory_symlink("..", skill_dir / "scripts" / "lib" / "parent");
  const std::string skill = with(named_skill("brand"), [](ExpectedSkill& s) { s.summary = R"("s")"; }).json();
  const std::string file = (skill_dir / "scripts" / "lib" / "util.js").string();
  EXPECT_EQ(fixture_.run("kiv_list_skill_files", R"({"name":"brand","kind":"scripts"})").out,
            R"({"files":[{"absolutePath":)" + json_quoted(file) +
                R"(,"kind":"scripts","path":"scripts/lib/util.js","size":1}],"kind":"scripts","ok":true,"skill":)" +
                skill + R"(,"skillDir":)" + json_quoted(skill_dir.string()) + "}\n");
}

}  // namespace
}  // namespace kiv::testing
