/*
 * Drives the host's plugin commands over its HTTP bridge, with git repositories on disk in place
 * of a remote site. A throwaway home holds the git settings and the host's plugin folder, and a
 * bare repository beside it is the install source. One long test walks a plugin from install to
 * removal, so each step depends on the state the earlier ones left. Results are checked in the
 * command's answer and, for many steps, again in plugins.json or the installed files.
 */
#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/json.hpp"
#include "devhost/dev_host_process.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The shell runs args as they stand behind "git", so a caller can chain commands with && but must
// write git again for each. Trailing newlines are cut, which lets rev-parse output be compared
// directly with a commit id.
std::string git(const fs::path& dir, const std::string& args) {
  FILE* pipe = ::popen(("cd '" + dir.string() + "' && git " + args + " 2>/dev/null").c_str(), "r");
  std::string out;
  char chunk[512];
  while (const auto count = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, count);
  EXPECT_EQ(::pclose(pipe), 0) << args;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class DevHostPlugins : public ::testing::Test {
 protected:
  DevHostPlugins() : home_(fs::canonical(temp_.root()) / "home") {
    // Commits need an identity, and defaultBranch makes the bare repository's HEAD name main, the
    // branch the test pushes to. Git reads its settings at each run, so the file only has to exist
    // before the first git command.
    write_text(home_ / ".gitconfig", "[user]\n\tname = Test\n\temail = t@example.com\n[init]\n\tdefaultBranch = main\n");
    host_.read_banner();
  }

  // A lost connection is recorded as a failure and returns null. A refused command returns
  // normally with ok false, so checks of refusals call this and not value().
  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    httplib::Client client("127.0.0.1", host_.port);
    client.set_read_timeout(60);
    const auto res = client.Post("/__kiv/invoke", {{"Authorization", "Bearer " + host_.token}},
                                 Json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    EXPECT_TRUE(res);
    return res ? Json::parse(res->body) : Json(nullptr);
  }
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    const Json answer = invoke(cmd, args);
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump();
    return answer["value"];
  }
  Json registry() const { return Json::parse(read_text(home_ / ".kiv-files" / "plugins.json")); }

  testing::ScopedTempHome temp_;
  fs::path home_;
  testing::DevHostProcess host_;
};

TEST_F(DevHostPlugins, InstallsListsDescribesSetsUpdatesAndRemovesThroughTheBridge) {
  const auto work = home_.parent_path() / "work";
  write_text(work / ".claude-plugin/plugin.json", R"({"name":"alpha","version":"1","displayName":"Alpha"})");
  write_text(work / "skills/draw/SKILL.md", "---\nname: Draw\ndescription: draws\n---\n");
  // The ${API_KEY} reference is what later shows up as requiredEnv in the details.
  write_text(work / ".mcp.json", R"({"mcpServers":{"api":{"command":"serve","env":{"API_KEY":"${API_KEY}"}}}})");
  const auto bare = home_.parent_path() / "alpha.git";
  fs::create_directories(bare);
  git(bare, "init -q --bare");
  git(work, "init -q && git add -A && git commit -q -m first && git push -q 'file://" + bare.string() + "' HEAD:main");
  const std::string url = "file://" + bare.string();
  const auto plugins = home_ / ".kiv-files" / "plugins";

  EXPECT_EQ(value("plugin_list"), Json::array());
  const Json installed = value("plugin_install", {{"source", url}, {"location", nullptr}});
  EXPECT_EQ(installed["name"], "alpha");
  EXPECT_EQ(installed["commit"], git(work, "rev-parse HEAD"));
  EXPECT_EQ(registry()[0]["source"], url);
  EXPECT_TRUE(fs::exists(plugins / "alpha" / "skills/draw/SKILL.md"));
  EXPECT_EQ(value("plugin_list"), Json::array({installed}));

  const Json details = value("plugin_details", {{"name", "alpha"}});
  EXPECT_EQ(details["displayName"], "Alpha");
  EXPECT_EQ(details["skills"], Json::parse(R"([{"description":"draws","displayName":"Draw","name":"draw"}])"));
  EXPECT_EQ(details["servers"][0]["requiredEnv"], Json::array({"API_KEY"}));

  EXPECT_EQ(value("plugin_set_enabled", {{"name", "alpha"}, {"enabled", false}})["enabled"], false);
  EXPECT_EQ(registry()[0]["enabled"], false);
  // Only mcp is sent, and hooksEnabled stays false: the two consents are separate.
  const Json trusted = value("plugin_trust_set", {{"name", "alpha"}, {"mcp", true}});
  EXPECT_EQ(trusted["mcpConfirmed"], true);
  EXPECT_EQ(trusted["hooksEnabled"], false);
  EXPECT_EQ(registry()[0]["mcpConfirmed"], true);
  const Json with_key = value("plugin_env_set", {{"name", "alpha"}, {"key", "API_KEY"}, {"value", "sk-test-value"}});
  EXPECT_EQ(with_key["env"], (Json{{"API_KEY", ""}}));
  EXPECT_EQ(registry()[0]["env"].size(), 1u);
  EXPECT_EQ(invoke("plugin_trust_set", {{"name", "alpha"}, {"mcp", "yes"}})["ok"], false);

  write_text(work / ".claude-plugin/plugin.json", R"({"name":"alpha","version":"2"})");
  git(work, "commit -q -am second && git push -q 'file://" + bare.string() + "' HEAD:main");
  const Json updated = value("plugin_update", {{"name", "alpha"}});
  EXPECT_EQ(updated["version"], "2");
  EXPECT_EQ(updated["enabled"], false);
  // An update keeps the enabled flag and the env keys but drops the MCP consent, which has to be
  // given again for the new commit.
  EXPECT_EQ(updated["mcpConfirmed"], false);
  EXPECT_EQ(updated["env"], (Json{{"API_KEY", ""}}));
  EXPECT_EQ(registry()[0]["commit"], git(work, "rev-parse HEAD"));
  // The source manifest is a single line, so the indented text shows that the host writes the
  // manifest anew and does not copy it.
  EXPECT_EQ(read_text(plugins / "alpha/.claude-plugin/plugin.json"), "{\n  \"name\": \"alpha\",\n  \"version\": \"2\"\n}");

  EXPECT_EQ(invoke("plugin_remove", {{"name", "alpha"}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(read_text(home_ / ".kiv-files" / "plugins.json"), "[]");
  EXPECT_FALSE(fs::exists(plugins / "alpha"));
  EXPECT_EQ(invoke("plugin_details", {{"name", "alpha"}}), (Json{{"ok", false}, {"error", "Plugin is not installed"}}));
}

}  // namespace
}  // namespace kiv
