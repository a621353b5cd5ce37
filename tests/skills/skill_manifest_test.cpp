// Reading a Skill's SKILL.md: the scalar reader and the manifest with its defaults.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs_fixture.hpp"
#include "skills/front_matter.hpp"
#include "skills/skill_manifest.hpp"

namespace kiv {
namespace {

// The table looks up one key, "name", in each block. A line counts only if the key follows its
// leading white space and the colon follows the key directly; the first such line settles the
// result, even when its value is empty.
TEST(FrontMatterScalar, FirstLineThatBeginsWithTheKeyDecides) {
  struct Case {
    std::string block;
    // No value means that the key is missing or that its first line is empty; the reader does not
    // tell the two apart.
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"name: Alpha", "Alpha"},
      {"name:Alpha", "Alpha"},                      // no blank after the colon
      {"   name:   spaced out  ", "spaced out"},    // any indentation, value trimmed
      {"name: \"quoted\"", "quoted"},
      {"name: \"\"\"many\"\"", "many"},             // every quote at both ends
      {"name: \" kept inside \"", " kept inside "},  // trimmed before unquoting only
      {"name: 'single'", "'single'"},
      {"name: a # b", "a # b"},                     // no comments
      {"name:\nname: Later", std::nullopt},         // an empty first value ends the search
      {"name: \"\"\nname: Later", std::nullopt},
      {"names: Longer\nname: Short", "Short"},      // a longer key does not match
      {"display name: x", std::nullopt},
      {"Name: Upper", std::nullopt},                // keys are case-sensitive
      {"name: >\n  folded text", ">"},              // block markers are not read
      {"name: Windows\r\nother: x", "Windows"},     // CRLF lines
      {"\xC2\xA0name: nbsp-indented\xE3\x80\x80", "nbsp-indented"},  // Unicode white space
      {"", std::nullopt},
      {"other: x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(front_matter_scalar(c.block, "name"), c.expected) << c.block;
  }
}

TEST(SkillBlocks, FoundByPlainSubstringSearch) {
  EXPECT_EQ(skill_front_matter_block("---\nname: a\n---\nbody"), "\nname: a\n");
  // Of the four hyphens the first three are the opening marker. The fourth is already content,
  // which gives "-x".
  EXPECT_EQ(skill_front_matter_block("intro ----x--- rest"), "-x");  // hyphen runs inside lines count
  // Without a second marker the block is empty; the text after the first one is not taken as front
  // matter.
  EXPECT_EQ(skill_front_matter_block("only one --- marker"), "");
  EXPECT_EQ(skill_kiv_block("text\n```kiv\nsummary: s\n```\n"), "\nsummary: s\n");
  // The opening is matched as a prefix, so the rest of a longer fence name lands in the block as
  // its first line.
  EXPECT_EQ(skill_kiv_block("```kivextra\nx: 1\n```"), "extra\nx: 1\n");
  EXPECT_EQ(skill_kiv_block("```kiv\nunclosed: yes\n"), "");
  EXPECT_EQ(skill_kiv_block("```json\n{}\n```"), "");
}

class SkillManifestTest : public ::testing::Test {
 protected:
  // Returns the folder and not the file, because parse_skill_manifest takes the folder and appends
  // SKILL.md itself.
  std::filesystem::path skill(const std::string& folder, const std::string& text) {
    tree_.file(std::filesystem::path(folder) / "SKILL.md", text);
    return tree_ / folder;
  }
  testing::TempTree tree_;
};

TEST_F(SkillManifestTest, ReadsFrontMatterAndKivBlock) {
  // The kiv block repeats two things on purpose: a preview next to a cover, and a name next to the
  // one in the front matter. The cover wins over the preview, and the second name has no effect.
  const auto folder = skill("glow-title",
                            "---\nname: \"Glow Title\"\ndescription: Adds a glow.\nversion: 1.2.0\n---\n"
                            "# Glow\n```kiv\ndisplayName: Glowing title\nsummary: Make a title glow\n"
                            "cover: images/cover.png\npreview: images/other.png\nname: ignored\n```\n");
  const auto manifest = parse_skill_manifest(folder);
  ASSERT_TRUE(manifest) << manifest.error();
  // The id is the unquoted name from the front matter, not the folder name glow-title.
  EXPECT_EQ(manifest->id, "Glow Title");
  EXPECT_EQ(manifest->name, "Glow Title");
  EXPECT_EQ(manifest->description, "Adds a glow.");
  EXPECT_EQ(manifest->version, "1.2.0");
  EXPECT_EQ(manifest->display_name, "Glowing title");
  EXPECT_EQ(manifest->summary, "Make a title glow");
  EXPECT_EQ(manifest->preview, "images/cover.png");
  EXPECT_EQ(manifest->path, (folder / "SKILL.md").string());
  EXPECT_EQ(manifest->folder, folder);
}

TEST_F(SkillManifestTest, DefaultsFollowEachOther) {
  struct Case {
    std::string folder;
    std::string text;
    std::string name, description, display_name, summary;
    std::optional<std::string> preview;
  };
  // The fallbacks form chains: the name falls back on the folder, the display name on the name,
  // the summary on the description, and the description on empty text. In the kiv case the display
  // name is therefore "k" and the summary "about k", although the block sets neither.
  const std::vector<Case> cases = {
      // No front matter at all: the folder's name, empty description and summary.
      {"plain", "# Just markdown\n", "plain", "", "plain", "", std::nullopt},
      // A Markdown table's separator row serves as markers and yields no keys.
      {"table", "| a | b |\n|---|---|\nname: x\n", "table", "", "table", "", std::nullopt},
      // An empty name gives the folder's name even when a later line names one.
      {"empty-name", "---\nname:\nname: Later\ndescription: d\n---\n", "empty-name", "d", "empty-name", "d",
       std::nullopt},
      // The kiv block's preview stands in for a missing cover; the summary falls back on the description.
      {"kiv", "---\nname: k\ndescription: about k\n---\n```kiv\npreview: p.png\n```", "k", "about k", "k", "about k",
       "p.png"},
      // An unclosed fence leaves every kiv key at its default.
      {"open", "---\nname: o\n---\n```kiv\ndisplayName: never\ncover: c.png\n", "o", "", "o", "", std::nullopt},
      // CRLF files read the same.
      {"crlf", "---\r\nname: c\r\ndescription: d\r\n---\r\n```kiv\r\nsummary: s\r\n```\r\n", "c", "d", "c", "s",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto manifest = parse_skill_manifest(skill(c.folder, c.text));
    ASSERT_TRUE(manifest) << c.folder << ": " << manifest.error();
    EXPECT_EQ(manifest->name, c.name) << c.folder;
    EXPECT_EQ(manifest->id, c.name) << c.folder;
    EXPECT_EQ(manifest->description, c.description) << c.folder;
    EXPECT_EQ(manifest->display_name, c.display_name) << c.folder;
    EXPECT_EQ(manifest->summary, c.summary) << c.folder;
    EXPECT_EQ(manifest->preview, c.preview) << c.folder;
    // None of these texts has a version line, and a missing version stays unset instead of getting
    // a default.
    EXPECT_EQ(manifest->version, std::nullopt) << c.folder;
  }
}

TEST_F(SkillManifestTest, FolderNameFallsBackWhenThePathHasNone) {
  const auto folder = skill("trailing", "no markers");
  // A path that ends in a slash has an empty last component, yet the folder's name is still found.
  EXPECT_EQ(parse_skill_manifest(folder.string() + "/")->name, "trailing");
  // The subfolder has to exist for the path through ".." to resolve. That path opens the same
  // manifest, but its last component is no usable name, so the fixed fallback applies.
  tree_.dir("trailing/sub");
  EXPECT_EQ(parse_skill_manifest(folder / "sub" / "..")->name, "local-skill");
  // The byte FF can't occur in UTF-8, so this folder name is not used even in part.
  const auto odd = skill("bad\xFFname", "no markers");
  EXPECT_EQ(parse_skill_manifest(odd)->name, "local-skill");
}

TEST_F(SkillManifestTest, ReadFailuresNameTheFile) {
  const auto missing = tree_.dir("no-manifest");
  EXPECT_EQ(parse_skill_manifest(missing).error(),
            "failed to read local Skill " + (missing / "SKILL.md").string() +
                ": No such file or directory (os error 2)");
  // E9 is an accented e in Latin-1 but an incomplete sequence in UTF-8. The whole file is refused
  // rather than read with a replacement character.
  const auto invalid = skill("latin1", "---\nname: caf\xE9\n---\n");
  EXPECT_EQ(parse_skill_manifest(invalid).error(),
            "failed to read local Skill " + (invalid / "SKILL.md").string() + ": stream did not contain valid UTF-8");
  // The directory takes the place of the manifest, so the error differs from the one for a missing
  // file.
  const auto folder_manifest = tree_.dir("dir-manifest/SKILL.md");
  EXPECT_EQ(parse_skill_manifest(tree_ / "dir-manifest").error(),
            "failed to read local Skill " + folder_manifest.string() + ": Is a directory (os error 21)");
}

// The kiv block's list, nested and block readers over one fixture per case.
TEST_F(SkillManifestTest, KivBlockListsAndBlocks) {
  using List = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string kiv;
    // Each case fills different fields, so it brings its own checks instead of a row of expected
    // values.
    std::function<void(const SkillManifest&)> check;
  };
  // The first line's four blanks are removed from the lines below it as well: "second" has six and
  // keeps two. The empty line inside stays, and the final line break is dropped.
  const std::string indented = "activationSummary: |\n    first\n      second\n\n    third\n";
  // The last case holds 2999 letters and two accented ones, 3001 characters in all. The result
  // keeps 3000 characters, which are 3001 bytes, so the cut counts characters and does not split
  // one. A summary whose key line is empty gets no value, even with indented text below it.
  const std::vector<Case> cases = {
      {"block-lists", "domains:\n  - motion\n  - \"titles\"\n  -   \nuseWhen:\n  - a\nother: 1\n",
       [](const SkillManifest& m) {
         // Quotes around an item are removed and an item of blanks is skipped. The next key at the
         // list's own indentation ends the list.
         EXPECT_EQ(m.domains, (List{"motion", "titles"}));
         EXPECT_EQ(m.use_when, (List{"a"}));
       }},
      {"hyphens-at-key-indent", "domains:\n- flat\n", [](const SkillManifest& m) { EXPECT_TRUE(m.domains.empty()); }},
      {"repeated-key-line", "  domains:\n    - one\ndomains:\n  - two\n",
       [](const SkillManifest& m) { EXPECT_EQ(m.domains, (List{"one", "two"})); }},
      {"inline-forms", "domains: [a, b]\ntoolGroups: [one, , \"two\", three]\nassets:\n  - x.png\n",
       [](const SkillManifest& m) {
         // An inline list is not read for domains but is for toolGroups, where the empty item
         // between the commas is dropped and the quotes are removed.
         EXPECT_TRUE(m.domains.empty());
         EXPECT_EQ(m.tool_groups, (List{"one", "two", "three"}));
         EXPECT_EQ(m.assets, (List{"x.png"}));
       }},
      {"requires", "requires:\n  other:\n    - skip\n  tools:\n    - render\n    - export\nnext: 1\n",
       [](const SkillManifest& m) {
         // Only the items below tools count; the list of its sibling key is passed over. The tool
         // count is the length of this list, here 2.
         EXPECT_EQ(m.required_tools, (List{"render", "export"}));
         EXPECT_EQ(m.tool_count, 2u);
       }},
      {"requires-inline", "requires:\n  tools: [a, b]\n", [](const SkillManifest& m) { EXPECT_EQ(m.tool_count, 0u); }},
      {"execution",
       "type: outside\nexecution:\n  type:\n  type: script\n  runners:\n    - node\n  scripts:\n    - path: scripts/a.js\n"
       "    - name: b\n      path: \"scripts/b.js\"\n    - scripts/bare.js\ncategory: fx\n",
       [](const SkillManifest& m) {
         // The type above the block does not count, and the empty first type inside it does not
         // end the search, unlike in front_matter_scalar.
         EXPECT_EQ(m.execution_type, "script");
         EXPECT_EQ(m.runners, (List{"node"}));
         // A script is taken from its path key, whether that stands on the hyphen's line or on a
         // later line of the item. The bare item has no such key and is left out.
         EXPECT_EQ(m.scripts, (List{"scripts/a.js", "scripts/b.js"}));
         EXPECT_EQ(m.category, "fx");
       }},
      {"type-outside-execution", "type: script\n", [](const SkillManifest& m) {
         // A type counts only inside execution. The category, also absent here, gets the default
         // "local".
         EXPECT_EQ(m.execution_type, std::nullopt);
         EXPECT_EQ(m.category, "local");
       }},
      {"nested-version-first", "meta:\n  version: 9\nversion: 2\npreview:\n  examples:\n    - e.gif\n",
       [](const SkillManifest& m) {
         // The first version line wins at any indentation, so the nested 9 comes before the outer
         // 2.
         EXPECT_EQ(m.manifest_version, "9");
         EXPECT_EQ(m.preview_examples, (List{"e.gif"}));
       }},
      {"summary-block", indented,
       [](const SkillManifest& m) { EXPECT_EQ(m.activation_summary, "first\n  second\n\nthird"); }},
      {"summary-empty-line", "activationSummary:\n  indented text\n",
       [](const SkillManifest& m) { EXPECT_EQ(m.activation_summary, std::nullopt); }},
      {"summary-long", "activationSummary: " + std::string(2999, 'x') + "\xC3\xA9\xC3\xA9\n",
       [](const SkillManifest& m) { EXPECT_EQ(m.activation_summary, std::string(2999, 'x') + "\xC3\xA9"); }},
  };
  for (const auto& c : cases) {
    // The front matter is the same for each case, so the differences come from the kiv text alone.
    // That text ends in a newline, which puts the closing fence on its own line.
    const auto manifest = parse_skill_manifest(skill(c.name, "---\nname: n\n---\n```kiv\n" + c.kiv + "```\n"));
    ASSERT_TRUE(manifest) << c.name;
    SCOPED_TRACE(c.name);
    c.check(*manifest);
  }
}

}  // namespace
}  // namespace kiv
