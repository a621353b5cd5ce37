#include "runtime/launch_spec.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process/bounded_process.hpp"
#include "fake_runtime.hpp"
#include "runtime/node_executable.hpp"
#include "runtime/runtime_launcher.hpp"
#include "runtime/runtime_location.hpp"
#include "runtime/ui_locale.hpp"
#include "support/process_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ScopedTempDir;

// Creates the parent folders first, because std::ofstream does not. The content is not meant to
// run: the tests using these files look only at paths.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "// stand-in\n";
}

// A resource folder of its own and a clean environment for the variables read here.
class RuntimeLocationTest : public ::testing::Test {
 protected:
  RuntimeLocationTest() {
    // A value left in the shell that starts the tests would otherwise outrank the files a test
    // lays down.
    for (const char* name : {kNodePathVariable, kRuntimeRootVariable, kRuntimeDirVariable}) env_.unset(name);
  }

  fs::path resources() const { return dir_.path() / "app"; }
  fs::path shipped_root() const { return resources() / kShippedRuntimeRoot; }
  // A folder holding a runtime entry script.
  fs::path make_root(const std::string& name) const {
    const fs::path root = dir_.path() / name;
    touch(runtime_entry_script(root));
    return root;
  }

  // Must stay declared before app_, whose initializer calls resources() and so reads dir_.
  ScopedTempDir dir_;
  ScopedEnv env_;
  AppHandle app_{resources(), nullptr, 1};
};

TEST_F(RuntimeLocationTest, NodeExecutableFollowsOverrideThenShippedThenPath) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    bool shipped;
    std::string expected;  // "<shipped>" stands for the shipped path
  };
  // The override wins without a look at the disk: "  /nowhere/node \n" gives "/nowhere/node" even
  // with a shipped Node present. A blank or undecodable value counts as unset; the byte \xff never
  // occurs in UTF-8, and with nothing shipped that row ends at plain "node", left to the PATH.
  const Case cases[] = {
      {"nothing set or shipped", std::nullopt, false, "node"},
      {"shipped only", std::nullopt, true, "<shipped>"},
      {"blank override ignored", " \t\n", true, "<shipped>"},
      {"override trimmed, not tested for existence", "  /nowhere/node \n", true, "/nowhere/node"},
      {"invalid UTF-8 override ignored", "/x/\xff", false, "node"},
  };
  for (const auto& c : cases) {
    // The rows share one folder and one environment, so each starts by removing what the row
    // before shipped, and unsets the variable if it has no value for it.
    fs::remove_all(resources());
    if (c.shipped) touch(resources() / kShippedNodePath);
    if (c.variable) env_.set(kNodePathVariable, *c.variable);
    else env_.unset(kNodePathVariable);
    const std::string expected = c.expected == "<shipped>" ? (resources() / kShippedNodePath).string() : c.expected;
    EXPECT_EQ(resolve_node_executable(app_), expected) << c.name;
  }
}

// The order is the ROOT variable, then the DIR variable, then the shipped folder. A candidate that
// is blank or lacks the script is passed over without an error; only when all of them fail is
// there one.
TEST_F(RuntimeLocationTest, ServerRootIsFirstCandidateHoldingTheEntryScript) {
  const fs::path first = make_root("first");
  const fs::path second = make_root("second");
  const fs::path empty = dir_.path() / "empty";
  fs::create_directories(empty);
  const fs::path folder_script = dir_.path() / "folder-script";
  // Puts a folder where the script file belongs, so a test for mere existence would wrongly accept
  // this root.
  fs::create_directories(runtime_entry_script(folder_script));
  struct Case {
    const char* name;
    std::optional<std::string> root_var;
    std::optional<std::string> dir_var;
    bool shipped;
    std::optional<fs::path> expected;
  };
  // In the last row ROOT names a folder without a script, DIR one whose script is a folder, and
  // nothing is shipped, so the lookup has to fail. In the second row only ROOT is unusable, and
  // DIR wins over the shipped folder.
  const Case cases[] = {
      {"blank ROOT falls through to DIR", "   ", second.string(), true, second},
      {"ROOT without script, DIR valid", empty.string(), second.string(), true, second},
      {"entry script that is a folder is passed over", folder_script.string(), std::nullopt, true, shipped_root()},
      {"blanks around a valid folder are trimmed", " " + first.string() + "\t", std::nullopt, false, first},
      {"both valid: ROOT wins", first.string(), second.string(), true, first},
      {"shipped folder last", std::nullopt, std::nullopt, true, shipped_root()},
      {"nothing found", empty.string(), folder_script.string(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(resources());
    if (c.shipped) touch(runtime_entry_script(shipped_root()));
    if (c.root_var) env_.set(kRuntimeRootVariable, *c.root_var);
    else env_.unset(kRuntimeRootVariable);
    if (c.dir_var) env_.set(kRuntimeDirVariable, *c.dir_var);
    else env_.unset(kRuntimeDirVariable);
    const auto root = runtime_server_roots(app_);
    if (c.expected) {
      ASSERT_TRUE(root.has_value()) << c.name << ": " << root.error();
      EXPECT_EQ(*root, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(root.has_value()) << c.name;
      EXPECT_EQ(root.error(), kRuntimeNotFound) << c.name;
      // Comparing with the constant alone would follow any change to it; the length in bytes pins
      // the text itself.
      EXPECT_EQ(root.error().size(), 112u);
    }
  }
}

TEST_F(RuntimeLocationTest, EntryScriptReachedThroughALinkCounts) {
  const fs::path real = make_root("real");
  const fs::path linked = dir_.path() / "linked";
  // Only the script is a link; the folders above it are real.
  fs::create_directories(runtime_entry_script(linked).parent_path());
  fs::create_symlink(runtime_entry_script(real), runtime_entry_script(linked));
  // "missing" is skipped, and "linked" is returned as given, not resolved to "real", which would
  // be valid too but comes later.
  const fs::path candidates[] = {dir_.path() / "missing", linked, real};
  EXPECT_EQ(first_runtime_root_with_script(candidates), linked);
}

TEST_F(RuntimeLocationTest, LaunchSpecOfTheRuntime) {
  const fs::path root = make_root("runtime");
  env_.set(kRuntimeRootVariable, root.string());
  // Nothing needs to exist at this path, because the override is taken unchecked.
  env_.set(kNodePathVariable, "/opt/node/bin/node");
  // The ffmpeg folder is not shipped here: both variables still name where the tools would be.
  const auto spec = runtime_launch_spec(app_);
  ASSERT_TRUE(spec.has_value()) << spec.error();
  EXPECT_EQ(spec->program, "/opt/node/bin/node");
  EXPECT_EQ(spec->args, std::vector<std::string>{(root / "src/runtime/main.js").string()});
  EXPECT_EQ(spec->working_dir, root);
  EXPECT_EQ(spec->label, root.string());
  using Env = std::vector<std::pair<std::string, std::string>>;
  const Env tools = {{"KIV_FFMPEG_PATH", (resources() / "resources/KivTools/ffmpeg/ffmpeg").string()},
                     {"KIV_FFPROBE_PATH", (resources() / "resources/KivTools/ffmpeg/ffprobe").string()}};
  // Compares vectors, so the order of the variables counts as well as their values.
  EXPECT_EQ(spec->env, tools);  // no locale chosen yet
  // The locale is kept with app_, so the next spec built from the same handle picks it up.
  managed_ui_locale(app_)->store("de-DE");
  // A locale stored since the last launch reaches the next one, first in the list.
  const auto again = runtime_launch_spec(app_);
  ASSERT_TRUE(again.has_value());
  Env with_locale = {{"KIV_UI_LOCALE", "de-DE"}};
  with_locale.insert(with_locale.end(), tools.begin(), tools.end());
  EXPECT_EQ(again->env, with_locale);
}

TEST_F(RuntimeLocationTest, TheRuntimeInheritsNamedVariablesOnly) {
  // Only the fake's folder and record path are used here. The launch goes through
  // start_runtime_process, as in the program, not through the fake's own launch_spec().
  testing::FakeRuntime fake("sdk", Json::object());
  env_.set(kRuntimeRootVariable, fake.root().string());
  env_.set(kNodePathVariable, KIV_TEST_NODE);
  // Set in this process and not part of the launch spec, so the child can only have it by
  // inheritance.
  env_.set("KIV_FAKE_RUNTIME_RECORD", fake.record_path().string());
  env_.set("OPENAI_API_KEY", "sk-secret-of-the-user");
  env_.set("SSH_AUTH_SOCK", "/tmp/agent.sock");
  env_.set("LANG", "fr_FR.UTF-8");
  auto client = start_runtime_process(app_);
  ASSERT_TRUE(client.has_value()) << client.error();
  // Read while the child is alive; once it is stopped there is no environment left to read.
  const auto environment = testing::process_environment((*client)->pid.value_or(0));
  stop_runtime_process(**client, std::chrono::milliseconds(500));
  // Has to come first: an empty map, as from a failed read, would satisfy the two checks for
  // absent variables below.
  ASSERT_TRUE(environment.contains("PATH"));
  EXPECT_FALSE(environment.contains("OPENAI_API_KEY"));
  EXPECT_FALSE(environment.contains("SSH_AUTH_SOCK"));
  EXPECT_EQ(environment.at("LANG"), "fr_FR.UTF-8");
  EXPECT_EQ(environment.at("KIV_FAKE_RUNTIME_RECORD"), fake.record_path().string());
  // Not set by this test: it comes from the launch spec, which is added to what the child
  // inherits.
  EXPECT_TRUE(environment.contains("KIV_FFMPEG_PATH"));
}

TEST_F(RuntimeLocationTest, LaunchSpecFailsWithTheLocationText) {
  // The fixture has unset every override and nothing is shipped, so the location error must come
  // through unchanged.
  const auto spec = runtime_launch_spec(app_);
  ASSERT_FALSE(spec.has_value());
  EXPECT_EQ(spec.error(), kRuntimeNotFound);
}

// The build lays out links to this machine's Node, ffmpeg and ffprobe beside the
// development host; they must start.
TEST(StagedResources, ShippedNodeAndMediaToolsRun) {
  const char* bin = std::getenv("KIV_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const fs::path resources = fs::path(bin) / "src/bin/kiv_dev_host";
  AppHandle app(resources, nullptr, 1);
  ScopedEnv env;
  // An override would win over the shipped path, and the staged Node would not be the one tested.
  env.unset(kNodePathVariable);
  const std::string node = resolve_node_executable(app);
  EXPECT_EQ(node, (resources / kShippedNodePath).string());
  struct Tool {
    std::string program;
    const char* flag;
  };
  const Tool tools[] = {{node, "--version"},
                        {bundled_media_tool_path(app, "ffmpeg")->string(), "-version"},
                        {bundled_media_tool_path(app, "ffprobe")->string(), "-version"}};
  for (const auto& tool : tools) {
    const auto run = run_bounded_process({tool.program, {tool.flag}}, std::chrono::seconds(30), nullptr, 4096, 0);
    // A tool that could not be run at all fails here; one that ran but reported failure is caught
    // by the exit code below.
    ASSERT_TRUE(run.has_value()) << tool.program << ": " << run.error();
    EXPECT_EQ(run->exit_code, 0) << tool.program;
  }
}

}  // namespace
}  // namespace kiv
