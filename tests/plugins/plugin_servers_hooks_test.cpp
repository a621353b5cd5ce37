/*
 * Checks how a plugin's MCP servers and hooks are validated and summarised, and how its component
 * paths and detail files are reached. A declaration may be an inline object, a path to a file or a
 * list of paths, and the parsers answer with success or one error text. The normalizers don't
 * reject odd values but turn them into null, empty lists or a default kind. Component paths
 * resolve against the plugin root, here a temporary tree.
 */
#include "plugins/plugin_servers_hooks.hpp"

#include <gtest/gtest.h>

#include "platform/fs_fixture.hpp"
#include "plugins/plugin_files.hpp"

namespace kiv {
namespace {

using testing::TempTree;

std::string verdict(const std::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

TEST(PluginServers, ValidatesEachDeclaration) {
  TempTree tree;
  tree.file("list.json", "[]");
  // The bad args value can only be reported once the file has been read and its mcpServers member
  // unwrapped, so the error proves that paths lead to the same server checks as inline objects.
  tree.file("wrapped.json", R"({"mcpServers":{"x":{"command":"run","args":[1]}}})");
  // In these braces a list of pairs that start with a string becomes a JSON object and other lists
  // become arrays, so {"./wrapped.json"} is an array holding one path. Where servers b and a are
  // both bad, the verdict is the one for a, although b is written first.
  const struct {
    Json declaration;
    const char* verdict;
  } cases[] = {
      {Json::object(), "ok"},
      {{{"mcpServers", Json::object()}}, "ok"},
      {Json::array(), "ok"},
      {{{"mcpServers", Json::array()}}, "Invalid MCP servers"},
      {5, "Invalid MCP configuration"},
      {nullptr, "Invalid MCP configuration"},
      {{{"a.b", {{"command", "x"}}}}, "Invalid MCP server name"},
      {{{"", {{"command", "x"}}}}, "Invalid MCP server name"},
      {{{"ok-name_1", {{"command", "x"}}}}, "ok"},
      {{{"s", 5}}, "Invalid MCP server"},
      {{{"s", Json::object()}}, "Unsupported or invalid MCP transport"},
      {{{"s", {{"type", 5}, {"command", "x"}}}}, "ok"},
      {{{"s", {{"command", ""}}}}, "Unsupported or invalid MCP transport"},
      {{{"s", {{"type", "HTTP"}, {"url", "https://h"}}}}, "Unsupported or invalid MCP transport"},
      {{{"s", {{"type", "sse"}, {"url", "ftp://h/x"}}}}, "Unsupported or invalid MCP transport"},
      {{{"s", {{"type", "http"}, {"url", "not a url"}}}}, "Unsupported or invalid MCP transport"},
      {{{"s", {{"type", "http"}, {"url", "https://h/mcp"}, {"args", {"one"}}}}}, "ok"},
      {{{"s", {{"command", "x"}, {"args", {1}}}}}, "Invalid MCP arguments"},
      {{{"s", {{"command", "x"}, {"env", {{"A", 1}}}}}}, "Invalid MCP env"},
      {{{"s", {{"command", "x"}, {"headers", Json::array()}}}}, "Invalid MCP headers"},
      {{{"b", {{"command", "x"}, {"env", {{"A", 1}}}}}, {"a", {{"command", ""}}}}, "Unsupported or invalid MCP transport"},
      {"./list.json", "Invalid MCP configuration file"},
      {"./wrapped.json", "Invalid MCP arguments"},
      {"./none.json", "Missing plugin component: ./none.json"},
      {"none.json", "Plugin component escapes its root"},
      {{"./wrapped.json"}, "Invalid MCP arguments"},
  };
  // An inline [] passes as an empty list, but list.json with the same content is refused, as is an
  // array under mcpServers.
  for (const auto& c : cases) EXPECT_EQ(verdict(parse_plugin_mcp_servers(tree.root(), c.declaration)), c.verdict) << c.declaration;
}

TEST(PluginHooks, ValidatesEachDeclaration) {
  TempTree tree;
  // The same object passes as an inline declaration; in a file the events must sit under a hooks
  // member, as in good.json.
  tree.file("bare.json", R"({"Stop":[]})");
  tree.file("good.json", R"({"hooks":{"Stop":[{"hooks":[]}]}})");
  const struct {
    Json declaration;
    const char* verdict;
  } cases[] = {
      {Json::object(), "ok"},
      {{{"Stop", Json::array()}}, "ok"},
      {{{"hooks", {{"Stop", {Json::object()}}}}}, "ok"},
      {{{"hooks", Json::array()}}, "Invalid plugin hooks"},
      {{{"Stop", Json::object()}}, "Invalid plugin hook events"},
      {{{"Stop", {1}}}, "Invalid plugin hook events"},
      {true, "Invalid plugin hooks"},
      {"./bare.json", "Invalid plugin hooks file"},
      {"./good.json", "ok"},
      {{"./good.json", 5}, "Invalid plugin hooks"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(parse_plugin_hooks(tree.root(), c.declaration)), c.verdict) << c.declaration;
}

TEST(PluginServers, SummarisesServersWithTheVariablesTheyNeed) {
  // In server a, "${A}${B}" gives two names, while an unclosed brace, an empty name, a leading
  // digit and a hyphen give none. Env keys count as well, so DEBUG is required although its value
  // is a literal; 9X and "${NAME}" are not valid names, and the two plugin root variables are left
  // out. Sorted, that leaves A, B, DEBUG and MODEL_DIR.
  const std::map<std::string, Json> servers = {
      {"a", {{"command", "run"},
             {"args", {"--dir=${MODEL_DIR}", "${A}${B}", "${C", "${}", "${1X}", "${A-B}"}},
             {"env", {{"DEBUG", "1"}, {"9X", "x"}, {"CLAUDE_PLUGIN_ROOT", "${CODEX_PLUGIN_ROOT}"}, {"${NAME}", "v"}}}}},
      {"b", {{"type", "http"}, {"url", "https://h/mcp"}}},
      {"c", {{"command", "x"}, {"software", 5}}},
      {"d", {{"command", "x"}, {"software", "Mine"}}},
  };
  // The second argument supplies software only for servers without that member. Server c has one
  // that isn't a string, so it gets null and not "Theirs".
  EXPECT_EQ(normalize_plugin_mcp_servers(servers, {{"software", "Theirs"}}),
            Json::parse(R"([
              {"args":["--dir=${MODEL_DIR}","${A}${B}","${C","${}","${1X}","${A-B}"],"command":"run","name":"a",
               "requiredEnv":["A","B","DEBUG","MODEL_DIR"],"software":"Theirs","url":null},
              {"args":[],"command":null,"name":"b","requiredEnv":[],"software":"Theirs","url":"https://h/mcp"},
              {"args":[],"command":"x","name":"c","requiredEnv":[],"software":null,"url":null},
              {"args":[],"command":"x","name":"d","requiredEnv":[],"software":"Mine","url":null}])"));
  EXPECT_EQ(normalize_plugin_mcp_servers({{"b", {{"command", "x"}}}}, Json::object())[0]["software"], nullptr);
}

TEST(PluginHooks, SummarisesEveryAction) {
  // Only the first entry of Stop has a hooks list, so its two actions are the ones that remain.
  // The non-array Odd still gets a row with no actions, and rows follow the map's key order, not
  // the order written here.
  const std::map<std::string, Json> events = {
      {"Stop", Json::parse(R"([{"hooks":[{"type":"command","command":"say"},{"command":5}]},5,{"matcher":"x"}])")},
      {"Empty", Json::parse(R"([{"matcher":"x"}])")},
      {"Odd", 5},
  };
  EXPECT_EQ(normalize_plugin_hooks(events), Json::parse(R"([
              {"actions":[],"event":"Empty"},
              {"actions":[],"event":"Odd"},
              {"actions":[{"command":"say","kind":"command"},{"command":null,"kind":"prompt"}],"event":"Stop"}])"));
  EXPECT_EQ(normalize_hook_action(7), (Json{{"command", nullptr}, {"kind", "prompt"}}));
}

TEST(PluginFiles, ResolvesComponentPathsInsideTheRoot) {
  TempTree tree;
  tree.file("skills/a/SKILL.md");
  tree.dir("real");
  tree.link("linked", tree / "real");
  const auto result = [&](std::string_view relative) {
    const auto path = resolve_plugin_component_path(tree.root(), relative);
    return path ? path->string() : path.error();
  };
  // Accepted paths come back joined but not normalised, so the "./" stays in the expected text.
  // The folder skills exists and "./skills/../skills" would end inside the root, yet both are
  // refused: the rule looks at the spelling, not at where the path leads.
  const struct {
    const char* relative;
    std::string result;
  } cases[] = {
      {".", (tree / ".").string()},
      {"./skills/a", (tree / "./skills/a").string()},
      {"skills", "Plugin component escapes its root"},
      {"./skills/../skills", "Plugin component escapes its root"},
      {"./skills\\a", "Plugin component escapes its root"},
      {"./c:/x", "Plugin component escapes its root"},
      {"/etc", "Plugin component escapes its root"},
      {"./none", "Missing plugin component: ./none"},
      {"./linked", "Refusing linked path: " + (tree / "./linked").string()},
  };
  for (const auto& c : cases) EXPECT_EQ(result(c.relative), c.result) << c.relative;

  const auto list = [&](const Json& value) {
    const auto paths = parse_component_paths(tree.root(), value);
    return paths ? std::to_string(paths->size()) : paths.error();
  };
  EXPECT_EQ(list(Json::array()), "0");
  EXPECT_EQ(list({"./skills", "./skills/a"}), "2");
  EXPECT_EQ(list({"./skills", 5}), "Expected plugin component path");
  EXPECT_EQ(list(5), "Expected plugin component path(s)");
}

TEST(PluginFiles, ReadsDetailFilesUpToOneMebibyte) {
  TempTree tree;
  // The limit is inclusive: exactly kMaxDetailFileBytes is read in full and one byte more is
  // refused.
  tree.file("exact.md", std::string(kMaxDetailFileBytes, 'a'));
  tree.file("over.md", std::string(kMaxDetailFileBytes + 1, 'a'));
  tree.file("bad.md", "\xFF");
  tree.file("small.md", "hello");
  tree.link("link.md", tree / "small.md");
  EXPECT_EQ(read_bounded_detail_file(tree / "exact.md")->size(), kMaxDetailFileBytes);
  EXPECT_EQ(read_bounded_detail_file(tree / "over.md").error(), "Plugin detail file too large");
  EXPECT_EQ(read_bounded_detail_file(tree / "bad.md").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_bounded_detail_file(tree / "link.md").error(), "Refusing linked path: " + (tree / "link.md").string());
  EXPECT_EQ(read_bounded_detail_file(tree / "none.md").error(), "No such file or directory (os error 2)");

  // Repeated paths are read again, not merged. In the next check one oversized file fails the
  // whole call, although small.md could be read.
  EXPECT_EQ(collect_plugin_detail_files({tree / "small.md", tree / "small.md"}),
            (std::vector<std::string>{"hello", "hello"}));
  EXPECT_EQ(collect_plugin_detail_files({tree / "small.md", tree / "over.md"}).error(), "Plugin detail file too large");
  EXPECT_TRUE(collect_plugin_detail_files({})->empty());
}

}  // namespace
}  // namespace kiv
