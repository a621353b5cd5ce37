/*
 * Checks the description that is put together for an installed plugin from its manifest, its skill
 * and command files, and its server and hook settings. Each test registers plugins through the
 * fixture, adds files to their folders, and then resolves a plugin by name from the same root. The
 * first two tests compare the resulting JSON, and the last one compares error texts on both sides
 * of each limit. The registry has to be saved before a plugin can be resolved, which the fixture
 * does while laying out the manifest.
 */
#include "plugins/plugin_details.hpp"

#include <gtest/gtest.h>

#include "platform/fs_fixture.hpp"
#include "plugins/plugin_files.hpp"
#include "plugins/plugin_registry.hpp"

namespace kiv {
namespace {

using testing::TempTree;

class PluginDetails : public ::testing::Test {
 protected:
  // Registers a plugin of that name and format and gives its folder.
  std::filesystem::path plugin(const std::string& name, const Json& manifest, const std::string& format = "claude") {
    PluginRecord record;
    record.name = name;
    record.source = "/src/" + name;
    record.sourceKind = "local";
    record.format = format;
    // The records pile up over a test and are saved together, so registering another plugin keeps
    // the earlier ones installed.
    records_.push_back(record);
    EXPECT_TRUE(save_plugin_registry(tree_.root(), records_));
    // The manifest goes to the same place whatever the format is, so "codex" changes only the
    // record.
    tree_.file("plugins/" + name + "/.claude-plugin/plugin.json", manifest.dump());
    return tree_ / "plugins" / name;
  }
  // Success gives the fixed word "details", which lets the limit checks compare both outcomes in
  // the same way.
  std::string error(std::string_view name) {
    const auto details = resolve_plugin_components(tree_.root(), name);
    return details ? "details" : details.error();
  }

  TempTree tree_;
  std::vector<PluginRecord> records_;
};

TEST_F(PluginDetails, DescribesEverythingARichPluginContributes) {
  // Some members are wrong on purpose. The category is not a string and becomes null, and of the
  // prompts the number is skipped and only the first three strings are kept. For "go" the source
  // files win over the content, and the manifest's description wins over the one in the files.
  plugin("rich", Json::parse(R"({
    "name": "rich", "displayName": "Rich", "homepage": "https://h", "category": 5,
    "prompts": [1, "a", "b", "c", "d"], "software": "Suite", "skills": "./extra-skills",
    "commands": {"go": {"source": ["./cmds/a.md", "./cmds/b.md"], "content": "ignored", "description": "Go now"},
                 "inline": {"content": "---\nname: Inline\n---"}},
    "mcpServers": {"shared": {"command": "from-manifest"}, "web": {"type": "http", "url": "https://h/mcp?k=${TOKEN}"}},
    "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "a"}]}, {"hooks": [{"type": "command", "command": "m"}]}]}})"));
  // A SKILL.md directly in the skills folder takes that folder's name, "skills", and the quotes
  // around its description are dropped.
  tree_.file("plugins/rich/skills/SKILL.md", "---\nname: Root skill\ndescription: \"at the top\"\n---\n");
  tree_.file("plugins/rich/skills/one/SKILL.md", "---\nname: One\n---");
  tree_.file("plugins/rich/skills/two/SKILL.md", "no front matter");
  // This skill lies below another skill's folder and must not be listed.
  tree_.file("plugins/rich/skills/two/deeper/SKILL.md", "---\nname: Hidden\n---");
  tree_.file("plugins/rich/skills/notes.txt", "x");
  // The manifest's skills folder adds to the default one and does not replace it. Without a name
  // in the front matter, the folder name is shown.
  tree_.file("plugins/rich/extra-skills/three/SKILL.md", "---\ndescription: third\n---");
  tree_.file("plugins/rich/commands/build.md", "---\nname: Build\ndescription: builds---");
  tree_.file("plugins/rich/commands/README.MD", "not a command");
  // A command is named after its file alone, so nested/deep leaves no trace in "ship". A SKILL.md
  // among the commands is listed like other command files.
  tree_.file("plugins/rich/commands/nested/deep/ship.md", "---\nname: Ship\n---");
  tree_.file("plugins/rich/commands/nested/SKILL.md", "plain");
  // The first file opens the front matter and the second closes it, so the name "Go" is found once
  // the two are joined.
  tree_.file("plugins/rich/cmds/a.md", "---\nname: Go");
  tree_.file("plugins/rich/cmds/b.md", "description: joined\n---");
  // The manifest's entry for "shared" wins over this one. For "local", both the variable it sets,
  // KEY, and the one its value refers to, SECRET, are listed as required.
  tree_.file("plugins/rich/.mcp.json",
             R"({"mcpServers": {"shared": {"command": "from-file"}, "local": {"command": "run", "env": {"KEY": "${SECRET}"}}}})");
  // Hooks of the same event are merged and the repeated command "a" is listed once. An action
  // without a type is shown as a prompt.
  tree_.file("plugins/rich/hooks/hooks.json",
             R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "a"}]}], "Start": [{"hooks": [{"command": "s"}]}]}})");

  const auto details = resolve_plugin_components(tree_.root(), "rich");
  ASSERT_TRUE(details) << details.error();
  // The lists are sorted by name in byte order, which puts "SKILL" before "build".
  EXPECT_EQ(*details, Json::parse(R"({
    "category": null,
    "commands": [
      {"description": "", "displayName": "SKILL", "name": "SKILL"},
      {"description": "builds", "displayName": "Build", "name": "build"},
      {"description": "Go now", "displayName": "Go", "name": "go"},
      {"description": "", "displayName": "Inline", "name": "inline"},
      {"description": "", "displayName": "Ship", "name": "ship"}],
    "displayName": "Rich",
    "homepage": "https://h",
    "hooks": [
      {"actions": [{"command": "s", "kind": "prompt"}], "event": "Start"},
      {"actions": [{"command": "a", "kind": "command"}, {"command": "m", "kind": "command"}], "event": "Stop"}],
    "prompts": ["a", "b", "c"],
    "servers": [
      {"args": [], "command": "run", "name": "local", "requiredEnv": ["KEY", "SECRET"], "software": "Suite", "url": null},
      {"args": [], "command": "from-manifest", "name": "shared", "requiredEnv": [], "software": "Suite", "url": null},
      {"args": [], "command": null, "name": "web", "requiredEnv": ["TOKEN"], "software": "Suite", "url": "https://h/mcp?k=${TOKEN}"}],
    "skills": [
      {"description": "", "displayName": "One", "name": "one"},
      {"description": "at the top", "displayName": "Root skill", "name": "skills"},
      {"description": "third", "displayName": "three", "name": "three"},
      {"description": "", "displayName": "two", "name": "two"}]
  })"));
}

TEST_F(PluginDetails, ShowsNoHooksOfAPortablePluginAndDefaultsItsDisplayData) {
  plugin("portable", {{"name", "portable"}, {"prompts", "not a list"}}, "codex");
  tree_.file("plugins/portable/hooks/hooks.json", R"({"hooks": {"Stop": []}})");
  const auto details = resolve_plugin_components(tree_.root(), "portable");
  ASSERT_TRUE(details) << details.error();
  // The hooks file exists, but its hooks are left out for this format.
  EXPECT_EQ((*details)["hooks"], Json::array());
  EXPECT_EQ((*details)["displayName"], "portable");
  EXPECT_EQ((*details)["homepage"], nullptr);
  EXPECT_EQ((*details)["prompts"], Json::array());
}

TEST_F(PluginDetails, RefusesWhatBreaksItsLimits) {
  // Nothing is registered yet: the first name is refused for its form, the second is well formed
  // but unknown.
  EXPECT_EQ(error("Bad"), "Invalid or reserved plugin name");
  EXPECT_EQ(error("absent"), "Plugin is not installed");

  plugin("renamed", {{"name", "other"}});
  EXPECT_EQ(error("renamed"), "Plugin identity changed");

  plugin("lost", {{"name", "lost"}});
  std::filesystem::remove(tree_ / "plugins/lost/.claude-plugin/plugin.json");
  EXPECT_EQ(error("lost"), "Missing plugin component: ./.claude-plugin/plugin.json");

  plugin("deep", {{"name", "deep"}});
  // The commands folder and 15 folders below it make 16 levels, the deepest that is still
  // searched. A file on the 17th level fails the whole plugin instead of being skipped.
  std::string sixteen = "plugins/deep/commands";
  for (int level = 0; level < 15; ++level) sixteen += "/d";
  tree_.file(sixteen + "/ok.md", "x");
  EXPECT_EQ(error("deep"), "details");
  tree_.file(sixteen + "/d/too-deep.md", "x");
  EXPECT_EQ(error("deep"), "Too many plugin components");

  plugin("many", {{"name", "many"}});
  // Exactly 256 commands pass, c0 to c255, and the next one is too many.
  for (int i = 0; i < 256; ++i) tree_.file("plugins/many/commands/c" + std::to_string(i) + ".md", "x");
  EXPECT_EQ(error("many"), "details");
  tree_.file("plugins/many/commands/c256.md", "x");
  EXPECT_EQ(error("many"), "Too many plugin components");

  plugin("large", {{"name", "large"}});
  // The two braces and the spaces add up to exactly the limit, and the next file is one byte
  // longer. Trailing spaces keep the JSON valid, so size alone decides.
  tree_.file("plugins/large/.mcp.json", "{}" + std::string(kMaxDetailFileBytes - 2, ' '));
  EXPECT_EQ(error("large"), "details");
  tree_.file("plugins/large/.mcp.json", "{}" + std::string(kMaxDetailFileBytes - 1, ' '));
  EXPECT_EQ(error("large"), "Plugin detail file too large");

  plugin("broken", {{"name", "broken"}});
  tree_.file("plugins/broken/.mcp.json", "{");
  EXPECT_EQ(error("broken"), "Invalid plugin configuration");

  plugin("linked", {{"name", "linked"}});
  tree_.dir("elsewhere");
  // link() creates no parent folders, so the commands folder has to be there first.
  tree_.dir("plugins/linked/commands");
  tree_.link("plugins/linked/commands/away", tree_ / "elsewhere");
  // A link among the commands is refused even though its target is an empty folder in the same
  // tree. The "./" in the expected text stays because joining paths does not normalize them.
  EXPECT_EQ(error("linked"), "Refusing linked path: " + (tree_ / "plugins/linked/./commands/away").string());
}

}  // namespace
}  // namespace kiv
