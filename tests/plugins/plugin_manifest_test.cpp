/*
 * Checks how a plugin folder's manifest is chosen, tested and rewritten as
 * .claude-plugin/plugin.json. The first test runs a table of small folders, each in a tree of its
 * own, reduces success or failure to one string, and makes sure that a refused folder gets no new
 * or changed manifest. The second fixes the exact text that is written and then reads the same
 * folder again, so its second read depends on the file left by the first.
 */
#include "plugins/plugin_manifest.hpp"

#include <gtest/gtest.h>

#include "platform/fs_fixture.hpp"

namespace kiv {
namespace {

using testing::read_file;
using testing::TempTree;

// Success gives the format, a colon and each skipped item after a space, in the order reported:
// "codex: $schema hooks" means two skipped keys, and "claude:" means none.
std::string outcome(const std::expected<NormalizedPluginManifest, std::string>& result) {
  if (!result) return result.error();
  std::string skipped;
  for (const auto& item : result->skipped) skipped += " " + item;
  return result->format + ":" + skipped;
}

// A root plugin.json without the supported schema is an error even when a valid .codex-plugin
// manifest lies beside it, so there is no falling back. Skipped keys come before skipped files,
// and zeta and beta are reported in sorted order. An empty hooks object is accepted in the claude
// format but skipped in the codex one.
TEST(PluginManifest, ReadsTestsAndCleansEachFolder) {
  // A bare key and value without braces, to be joined into an object. Taking the URL from the
  // function keeps the accepted row in step with the supported schema.
  const std::string schema = R"("$schema":")" + portable_plugin_schema_url() + R"(")";
  const struct {
    // Maps each path to its content. In the row with two JSON objects in one file, the first
    // object fills columns 1 to 16 and a space follows, so the parser reports the second brace at
    // column 18.
    std::map<std::string, std::string> files;
    std::string result;
  } cases[] = {
      {{{".claude-plugin/plugin.json", R"({"name":"alpha"})"}, {"plugin.json", R"({"name":"beta"})"}}, "claude:"},
      {{{"plugin.json", R"({"name":"alpha"})"}, {".codex-plugin/plugin.json", R"({"name":"alpha"})"}},
       "Unsupported portable plugin schema"},
      {{{"plugin.json", R"({"$schema":"https://example.com/schemas/1.0.0/plugin.schema.json","name":"alpha"})"}},
       "Unsupported portable plugin schema"},
      {{{"plugin.json", "{" + schema + R"(,"name":"alpha","hooks":{}})"}}, "codex: $schema hooks"},
      {{{".codex-plugin/plugin.json", R"({"name":"alpha"})"}, {"hooks/hooks.json", "{}"}, {"hooks.json", "{}"},
        {".app.json", "{}"}, {"settings.json", "{}"}, {".lsp.json", "{}"}, {"monitors/monitors.json", "{}"}},
       "codex: .lsp.json monitors/monitors.json settings.json .app.json hooks/hooks.json hooks.json"},
      {{}, "No such file or directory (os error 2)"},
      {{{".claude-plugin/plugin.json", "[]"}}, "Invalid plugin manifest"},
      {{{".claude-plugin/plugin.json", R"({"name":"kiv"})"}}, "Invalid or reserved plugin name"},
      {{{".claude-plugin/plugin.json", R"({"name":"Alpha"})"}}, "Invalid or reserved plugin name"},
      {{{".claude-plugin/plugin.json", R"({"name":5})"}}, "Missing plugin name"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","version":1})"}}, "Invalid plugin version"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","description":null})"}}, "Invalid plugin description"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","author":"Ann"})"}}, "Invalid plugin author"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","zeta":1,"beta":2,"hooks":{}})"}, {"settings.json", "{}"}},
       "claude: beta zeta settings.json"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","skills":"./file.md"})"}, {"file.md", ""}},
       "Expected plugin skill directory"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","skills":["./s",5]})"}, {"s/x", ""}},
       "Expected plugin component path"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","agents":"./none"})"}}, "Missing plugin component: ./none"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","commands":{"go":"./go.md"}})"}},
       "Expected one plugin command source or content"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","commands":{"go":{"source":"./go.md","content":"x"}}})"}},
       "Expected one plugin command source or content"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","commands":{"go":{"content":5}}})"}}, "Invalid plugin command"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","commands":{"go":{"source":"./go.md"}}})"}, {"go.md", ""}},
       "claude:"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha","hooks":5})"}}, "Invalid plugin hooks"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha"})"}, {"hooks/hooks.json", R"({"Stop":[]})"}},
       "Invalid plugin hooks file"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha"})"}, {".mcp.json", R"({"a.b":{"command":"x"}})"}},
       "Invalid MCP server name"},
      {{{".claude-plugin/plugin.json", R"({"name":"alpha"} {"name":"beta"})"}},
       "[json.exception.parse_error.101] parse error at line 1, column 18: syntax error while parsing value - "
       "unexpected '{'; expected end of input"},
      {{{".codex-plugin/plugin.json", R"({"name":"alpha","mcpServers":{}})"}, {"mcp.json", "{}"}},
       "Conflicting portable MCP configuration"},
  };
  for (const auto& c : cases) {
    TempTree tree;
    for (const auto& [path, content] : c.files) tree.file(path, content);
    const auto result = read_plugin_manifest(tree.root());
    // The label is the content of the first file in path order; the row without files needs the
    // empty() test, since begin() must not be dereferenced there.
    EXPECT_EQ(outcome(result), c.result) << (c.files.empty() ? "" : c.files.begin()->second);
    if (!result) {
      // If the row supplied this manifest, its bytes must be unchanged; if it did not, the file
      // must not have been created. Either way a failed read leaves no half-normalised manifest
      // behind.
      const bool rewrote = c.files.contains(".claude-plugin/plugin.json")
                               ? read_file(tree / ".claude-plugin/plugin.json") != c.files.at(".claude-plugin/plugin.json")
                               : std::filesystem::exists(tree / ".claude-plugin/plugin.json");
      EXPECT_FALSE(rewrote) << c.result;
    }
  }
}

TEST(PluginManifest, WritesTheNormalisedManifestStably) {
  TempTree tree;
  // Mixes keys that are kept with two that are skipped, "$schema" and "extra". The unknown "x"
  // inside author survives, so the filter works on the top level and not inside this object.
  tree.file("plugin.json", R"({"$schema":")" + portable_plugin_schema_url() +
                               R"(","name":"alpha","version":"1","prompts":["a"],"extra":true,"author":{"name":"A","x":1}})");
  // The manifest does not mention this file, yet the written one refers to it as "./mcp.json", so
  // the reader has to find it by itself.
  tree.file("mcp.json", R"({"mcpServers":{"one":{"command":"run"}}})");
  const auto first = read_plugin_manifest(tree.root());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->format, "codex");
  EXPECT_EQ(first->skipped, (std::vector<std::string>{"$schema", "extra"}));
  const std::string written = read_file(tree / ".claude-plugin/plugin.json");
  EXPECT_EQ(written,
            "{\n  \"author\": {\n    \"name\": \"A\",\n    \"x\": 1\n  },\n  \"mcpServers\": \"./mcp.json\",\n"
            "  \"name\": \"alpha\",\n  \"prompts\": [\n    \"a\"\n  ],\n  \"version\": \"1\"\n}");
  // The root plugin.json is still there, but the manifest written by the first read now takes
  // precedence, which turns the format from "codex" to "claude". Writing it once more must give
  // the same bytes.
  const auto second = read_plugin_manifest(tree.root());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->format, "claude");
  EXPECT_EQ(read_file(tree / ".claude-plugin/plugin.json"), written);
}

}  // namespace
}  // namespace kiv
