/*
 * Checks how SKILL.md is turned into the skill record that the listing tool prints, and which
 * folders are passed over. Each parameterised case writes one markdown text, looks the skill up by
 * its expected name and compares the whole output line, so a wrong value in one field fails the
 * case. Expected records start from defaults and change just the fields the markdown should set.
 * Two plain tests cover files that do not load and a skill folder reached through a link.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "skill_fixture.hpp"
#include "test_files.hpp"

namespace kiv::testing {
namespace {

// Holds for a folder with nothing in it but SKILL.md, since that file is not listed itself.
std::string empty_listing_line(const ExpectedSkill& skill, const std::filesystem::path& skill_dir) {
  return R"({"files":[],"kind":"all","ok":true,"skill":)" + skill.json() + R"(,"skillDir":)" +
         json_quoted(skill_dir.string()) + "}\n";
}

struct ParseCase {
  const char* label;
  std::string markdown;
  ExpectedSkill expected;  // the name is looked up; the folder is "folder"
};

// Prints the label for a failed case, where GoogleTest would otherwise print the bytes of the
// struct.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.label; }

class SkillParsingTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SkillParsingTest, ReadsTheRecordOutOfSkillMd) {
  SkillFixture fixture;
  const auto skill_dir = fixture.add_skill("folder", GetParam().markdown);
  // The lookup uses the expected name, so a name that was read wrongly gives a not-found answer
  // and fails the comparison.
  const CliRun run = fixture.run("kiv_list_skill_files", R"({"name":)" + json_quoted(GetParam().expected.name) + "}");
  EXPECT_EQ(run.out, empty_listing_line(GetParam().expected, skill_dir));
}

// with takes its skill by value, so the cases can start from this record without changing it. Its
// defaults are what the tool prints for keys that are missing or not recognised.
const ExpectedSkill kBase = named_skill("brand");

// A lone rule line opens front matter that runs to the end, so name and description are found even
// inside the block. A bar after two blanks is an ordinary value, not the start of a text block. A
// blank line after execution hides the type but not the scripts, and scripts above execution are
// not read. The first summary line wins even when its value is blank. An indented name:brand is a
// key, while Name, names and name with a blank before the colon are not.
INSTANTIATE_TEST_SUITE_P(
    SkillMd, SkillParsingTest,
    ::testing::Values(
        ParseCase{"every_key",
                  "---\nname: brand\ndescription: Applies the brand: colours\nversion: 1.2 # pinned\n---\n"
                  "```kiv\ndisplayName: Brand Style\nsummary: \"Keeps\" colours\ncategory: design\n"
                  "domains: [motion, \"a, b\", 'c']\ntoolGroups: [[x], [y]]\nuseWhen:\n  - a brand is named\n\n"
                  "  -- colours matter\n  - - nested\n  -\nactivationSummary: |\n  First line\n\n  second line\n\n"
                  "later: x\nexecution:\n  type: script: v2\n  scripts:\n    - run.py\n    - lib.py\n"
                  "  runners: [node, python\n```\n",
                  with(kBase,
                       [](ExpectedSkill& s) {
                         s.display_name = "Brand Style";
                         s.description = R"("Applies the brand: colours")";
                         // A value runs to the end of its line: # starts no comment, and a second
                         // colon does not split it, as description and type show.
                         s.version = R"("1.2 # pinned")";
                         // The quotes enclose just one word of the value, and they are kept.
                         s.summary = R"("\"Keeps\" colours")";
                         s.category = R"("design")";
                         // The list is split at each comma, even inside quotes, and double quotes
                         // are then taken off the parts, so "a, b" gives a and b. Single quotes
                         // stay.
                         s.domains = R"(["motion","a","b","'c'"])";
                         // Repeated brackets at both ends go before the split: [[x], [y]] becomes
                         // x], [y and then the items x] and [y.
                         s.tool_groups = R"(["x]","[y"])";
                         // The leading run of dashes goes, then the blanks: -- colours matter
                         // loses both dashes, while - - nested keeps its second one. A bare dash
                         // is an empty item, and the blank line adds none.
                         s.use_when = R"(["a brand is named","colours matter","- nested",""])";
                         // Lines are trimmed and joined by one blank. The empty line in the middle
                         // counts as an empty piece, hence two blanks; the one at the end leaves
                         // no trace.
                         s.activation_summary = R"("First line  second line")";
                         s.execution_type = R"("script: v2")";
                         s.scripts = R"(["run.py","lib.py"])";
                         // The list lacks its closing bracket and is read all the same.
                         s.runners = R"(["node","python"])";
                       })},
        ParseCase{"no_front_matter_names_the_skill_by_its_folder", "```kiv\nsummary: s\n```\n",
                  with(named_skill("folder"), [](ExpectedSkill& s) { s.summary = R"("s")"; })},
        ParseCase{"a_lone_rule_opens_front_matter_to_the_end",
                  "# Title\n---\n```kiv\nname: brand\ndescription: from the block\n```\n",
                  with(kBase, [](ExpectedSkill& s) { s.description = R"("from the block")"; })},
        ParseCase{"keys_stay_in_their_own_section",
                  "---\nname: brand\ndisplayName: Front\nsummary: front\n---\n"
                  "```kiv\ndescription: block\nversion: 9\nname: other\n```\n",
                  kBase},
        ParseCase{"crlf_line_ends_read_like_line_feeds",
                  "---\r\nname: brand\r\nversion: 2\r\n---\r\n```kiv\r\nsummary: s\r\nexecution:\r\n  type: script\r\n"
                  "  scripts:\r\n    - run.py\r\n```\r\n",
                  with(kBase,
                       [](ExpectedSkill& s) {
                         // No carriage return may be left at the end of a value or list item.
                         s.version = R"("2")";
                         s.summary = R"("s")";
                         s.execution_type = R"("script")";
                         s.scripts = R"(["run.py"])";
                       })},
        ParseCase{"marker_without_indented_lines_gives_no_summary",
                  skill_markdown("brand", "activationSummary: |\nsummary: s\n"),
                  with(kBase, [](ExpectedSkill& s) { s.summary = R"("s")"; })},
        ParseCase{"two_blanks_before_the_bar_is_a_scalar", skill_markdown("brand", "activationSummary:  |\n  x\n"),
                  with(kBase, [](ExpectedSkill& s) { s.activation_summary = R"("|")"; })},
        ParseCase{"blank_line_before_type_gives_no_type",
                  skill_markdown("brand", "scripts: [early.py]\nexecution:\n\n  type: script\n  scripts: [a.py]\n"),
                  with(kBase, [](ExpectedSkill& s) { s.scripts = R"(["a.py"])"; })},
        ParseCase{"empty_type_is_present", skill_markdown("brand", "execution:\n  type:\n"),
                  with(kBase, [](ExpectedSkill& s) { s.execution_type = R"("")"; })},
        ParseCase{"lists_above_execution_are_not_scripts", skill_markdown("brand", "scripts:\n  - early.py\n"),
                  kBase},
        ParseCase{"brackets_alone_give_an_empty_list_and_stop_there",
                  skill_markdown("brand", "domains: []\n  - not read\nuseWhen: plain\n  - dash only\n"),
                  with(kBase, [](ExpectedSkill& s) { s.use_when = R"(["dash only"])"; })},
        ParseCase{"a_second_key_line_continues_a_block_list",
                  skill_markdown("brand", "toolGroups:\n  - a\nuseWhen: x\ntoolGroups:\n  - b\nnext: 1\n  - c\n"),
                  with(kBase, [](ExpectedSkill& s) { s.tool_groups = R"(["a"])"; })},
        ParseCase{"key_lines_match_exactly",
                  "---\nName: wrong\nnames: wrong\nname : wrong\n  name:brand\n---\n```kiv\nsummary:   \nsummary: late\n```\n",
                  kBase}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SkillLoading, PassesOverFilesThatAreNoSkill) {
  SkillFixture fixture;
  // The folders fail for different reasons: no kiv block, a block that is never closed, a byte
  // that is not UTF-8, a folder name that starts with a dot, and a SKILL.md that is itself a
  // folder. The lookups use the names these skills would have if they were loaded.
  fixture.add_skill("no-block", "---\nname: no-block\n---\nBody\n");
  fixture.add_skill("unclosed", "---\nname: unclosed\n---\n```kiv\nsummary: s\n");
  fixture.add_skill("not-utf8", "---\nname: not-utf8\n---\n```kiv\nsummary: \xFF\n```\n");
  fixture.add_skill(".hidden", skill_markdown("hidden"));
  fixture.add_skill(".brand.backup-1700000000000", skill_markdown("brand", "summary: stale\n"));
  std::filesystem::create_directories(fixture.resources() / "KivSkills" / "folder-skill" / "SKILL.md");
  for (const std::string name : {"no-block", "unclosed", "not-utf8", "hidden", "folder-skill"}) {
    EXPECT_EQ(fixture.run("kiv_list_skill_files", R"({"name":")" + name + R"("})").out,
              R"({"error":{"classification":"recoverable","code":"SKILL_NOT_FOUND","message":"Skill ')" + name +
                  R"(' is not installed or enabled."},"ok":false})" + "\n");
  }
}

TEST(SkillLoading, LoadsALinkedSkillFolderUnderTheLinkPath) {
  SkillFixture fixture;
  const auto target = fixture.add_skill(fixture.root() / "elsewhere", "real", skill_markdown("linked"));
  // Nothing has made KivSkills yet, as the target lies outside the resource folder, and a link
  // cannot be created in a missing folder.
  std::filesystem::create_directories(fixture.resources() / "KivSkills");
  const auto link = fixture.resources() / "KivSkills" / "via-link";
  std::filesystem::create_directory_symlink(target, link);
  // The answer gives the path of the link, not of the folder it leads to. The summary s comes from
  // the default block of skill_markdown.
  EXPECT_EQ(fixture.run("kiv_list_skill_files", R"({"name":"linked"})").out,
            empty_listing_line(with(named_skill("linked"), [](ExpectedSkill& s) { s.summary = R"("s")"; }), link));
}

}  // namespace
}  // namespace kiv::testing
