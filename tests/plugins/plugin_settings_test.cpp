/*
 * Checks the functions that change one installed plugin's flags and environment values, and the
 * runner that executes such changes under a process-wide lock. A change loads plugins.json, edits
 * one record, saves the list and returns the new record. Environment values pass through a
 * protection object, which either leaves them in the file or moves them to a keyring and stores a
 * reference. The lock and the fault observer outlive a single test, so their state must be
 * restored or altered only in a child process.
 */
#include "plugins/plugin_settings.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "backend/fake_keyring.hpp"
#include "platform/fs_fixture.hpp"
#include "plugins/plugin_command_body.hpp"
#include "plugins/plugin_fault_points.hpp"

namespace kiv {
namespace {

using testing::read_file;
using testing::TempTree;

// Starts each test from a saved registry with alpha at index 0 and beta at index 1, an order the
// index checks below rely on.
class PluginSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginRecord alpha;
    alpha.name = "alpha";
    alpha.source = "/src/alpha";
    alpha.sourceKind = "local";
    alpha.format = "claude";
    PluginRecord beta = alpha;
    beta.name = "beta";
    ASSERT_TRUE(save_plugin_registry(tree_.root(), {alpha, beta}));
  }
  const std::filesystem::path& root() const { return tree_.root(); }

  TempTree tree_;
  OwnerOnlyFileProtection clear_;
};

TEST_F(PluginSettings, RefusesBadInputBeforeReadingTheRegistry) {
  TempTree empty;
  const auto error_of = [](const std::expected<PluginRecord, std::string>& result) {
    return result ? std::string("ok") : result.error();
  };
  // The cases pin the order of the checks. The trust and env setters check the name's form first,
  // but the enabled setter only looks it up, so "Alpha" is merely not installed there. In the last
  // case the value holds a NUL and the plugin is missing too, and the value error wins. A reserved
  // variable is refused even for removal.
  const struct {
    std::expected<PluginRecord, std::string> result;
    std::string error;
  } cases[] = {
      {set_plugin_enabled(root(), "Alpha", true), "Plugin is not installed"},
      {set_plugin_trust(root(), "Alpha", true, std::nullopt), "Invalid or reserved plugin name"},
      {set_plugin_env(root(), clear_, "Alpha", "1A", "v"), "Invalid or reserved plugin name"},
      {set_plugin_enabled(root(), "gamma", true), "Plugin is not installed"},
      {set_plugin_trust(empty.root(), "gamma", true, true), "Plugin is not installed"},
      {set_plugin_env(empty.root(), clear_, "gamma", "A", "v"), "Plugin is not installed"},
      {set_plugin_env(root(), clear_, "alpha", "", "v"), "Invalid plugin environment variable name"},
      {set_plugin_env(root(), clear_, "alpha", "1A", "v"), "Invalid plugin environment variable name"},
      {set_plugin_env(root(), clear_, "alpha", "A-B", "v"), "Invalid plugin environment variable name"},
      {set_plugin_env(root(), clear_, "alpha", "CLAUDE_PLUGIN_ROOT", "v"), "Reserved plugin environment variable"},
      {set_plugin_env(root(), clear_, "alpha", "CODEX_PLUGIN_ROOT", std::nullopt), "Reserved plugin environment variable"},
      {set_plugin_env(empty.root(), clear_, "gamma", "A", std::string("a\0b", 3)), "Invalid plugin environment value"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.result), c.error);
  EXPECT_TRUE(testing::names_in(empty.root()).empty());
}

TEST_F(PluginSettings, ChangesOnlyTheGivenFlagsAndAlwaysRewrites) {
  const auto before = read_file(root() / "plugins.json");
  auto same = set_plugin_enabled(root(), "alpha", true);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->enabled);

  auto trusted = set_plugin_trust(root(), "alpha", true, std::nullopt);
  ASSERT_TRUE(trusted);
  EXPECT_TRUE(trusted->mcpConfirmed);
  EXPECT_FALSE(trusted->hooksEnabled);
  // With nothing to set the call still succeeds, and the true it returns was read back from the
  // file written by the call before.
  auto unchanged = set_plugin_trust(root(), "alpha", std::nullopt, std::nullopt);
  ASSERT_TRUE(unchanged);
  EXPECT_TRUE(unchanged->mcpConfirmed);

  ASSERT_TRUE(set_plugin_enabled(root(), "beta", false));
  const auto records = load_plugin_registry(root());
  ASSERT_TRUE(records);
  EXPECT_TRUE((*records)[0].mcpConfirmed);
  EXPECT_FALSE((*records)[1].enabled);
  EXPECT_NE(read_file(root() / "plugins.json"), before);
}

TEST_F(PluginSettings, StoresReplacesAndRemovesValuesSortedByName) {
  // The reserved names are matched case-sensitively, so this lower-case one can be stored.
  ASSERT_TRUE(set_plugin_env(root(), clear_, "alpha", "claude_plugin_root", "lower"));
  ASSERT_TRUE(set_plugin_env(root(), clear_, "alpha", "B", "first"));
  ASSERT_TRUE(set_plugin_env(root(), clear_, "alpha", "B", "second"));
  // An empty value is stored like other values; it takes nullopt to remove a variable, and
  // removing an absent one succeeds too.
  ASSERT_TRUE(set_plugin_env(root(), clear_, "alpha", "A", ""));
  auto removed = set_plugin_env(root(), clear_, "alpha", "claude_plugin_root", std::nullopt);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->env, (std::map<std::string, std::string>{{"A", ""}, {"B", "second"}}));
  ASSERT_TRUE(set_plugin_env(root(), clear_, "alpha", "absent", std::nullopt));
  // Without a keyring the values sit in the owner-only file; the reply shows names only.
  EXPECT_NE(read_file(root() / "plugins.json").find(R"("env": {
      "A": "",
      "B": "second"
    })"),
            std::string::npos);
  EXPECT_EQ(plugin_record_reply(*removed)["env"], (Json{{"A", ""}, {"B", ""}}));
}

TEST_F(PluginSettings, KeepsValuesInTheKeyringAndForgetsTheUnneededEntries) {
  auto keyring = std::make_shared<testing::FakeKeyring>();
  auto protection = testing::fake_keyring_protection(keyring);
  auto first = set_plugin_env(root(), *protection, "alpha", "API_KEY", "sk-first-secret");
  ASSERT_TRUE(first);
  ASSERT_EQ(keyring->entries.size(), 1u);
  EXPECT_EQ(keyring->entries.begin()->second, "sk-first-secret");

  auto second = set_plugin_env(root(), *protection, "alpha", "API_KEY", "sk-second-secret");
  ASSERT_TRUE(second);
  ASSERT_EQ(keyring->entries.size(), 1u);
  EXPECT_EQ(keyring->entries.begin()->second, "sk-second-secret");
  const auto file = read_file(root() / "plugins.json");
  // The test values contain the word secret, so one search shows whether the file, or the reply
  // below, holds a value in clear text.
  EXPECT_EQ(file.find("secret"), std::string::npos);
  EXPECT_NE(file.find("kiv-keyring-entry:"), std::string::npos);
  EXPECT_EQ(serialize_plugin_record(*second, RecordForm::reply).find("secret"), std::string::npos);

  // A save that fails forgets the entry it just made and keeps the file's.
  set_plugin_fault_observer([](std::string_view point) -> std::optional<std::string> {
    return point == "registry-save" ? std::optional<std::string>("disk full") : std::nullopt;
  });
  auto failed = set_plugin_env(root(), *protection, "alpha", "API_KEY", "sk-third-secret");
  set_plugin_fault_observer(nullptr);
  EXPECT_EQ(failed.error(), "disk full");
  ASSERT_EQ(keyring->entries.size(), 1u);
  EXPECT_EQ(keyring->entries.begin()->second, "sk-second-secret");
  // The file must be byte for byte the same, because its stored reference has to match the entry
  // that was kept.
  EXPECT_EQ(read_file(root() / "plugins.json"), file);

  ASSERT_TRUE(set_plugin_env(root(), *protection, "alpha", "API_KEY", std::nullopt));
  EXPECT_TRUE(keyring->entries.empty());
}

// Runs one body to its end and returns its answer. Only io.run() drives the coroutine, so it has
// to come before get(), which would otherwise wait for ever.
CommandResult run_body(asio::thread_pool& pool, const std::filesystem::path& root, PluginBody body) {
  asio::io_context io;
  auto answer = asio::co_spawn(io, run_plugin_body(pool, root, std::move(body)), asio::use_future);
  io.run();
  return answer.get();
}

// Each body reads the file, adds one variable and writes the whole list back, and the pool has
// threads enough for the three to overlap. Without the lock two could start from the same text,
// and the later save would drop the other's variable and leave fewer than 3.
TEST_F(PluginSettings, TwoValuesSentTogetherBothLand) {
  asio::thread_pool pool(4);
  asio::io_context io;
  std::vector<std::future<CommandResult>> answers;
  for (const char* key : {"FIRST", "SECOND", "THIRD"}) {
    answers.push_back(asio::co_spawn(io,
                                     run_plugin_body(pool, root(),
                                                     [this, key](const std::filesystem::path& at) -> CommandResult {
                                                       auto record = set_plugin_env(at, clear_, "alpha", key, "v");
                                                       if (!record) return command_error(record.error());
                                                       return plugin_record_reply(*record);
                                                     }),
                                     asio::use_future));
  }
  io.run();
  for (auto& answer : answers) EXPECT_TRUE(answer.get());
  EXPECT_EQ(load_plugin_registry(root())->front().env.size(), 3u);
}

// The exit code carries the result out of the child process: 0 only if the throwing body gave its
// exception text as an error and the next body was refused.
TEST_F(PluginSettings, ABodyThatThrowsPoisonsTheLockForGood) {
  // The lock is process-wide, so the poisoning runs in a child of this test.
  EXPECT_EXIT(
      {
        asio::thread_pool pool(2);
        set_plugin_fault_observer([](std::string_view) -> std::optional<std::string> {
          // Throws at whichever fault point is reached first, which happens inside
          // set_plugin_enabled while the body holds the lock. The second body just returns true,
          // and the observer is cleared before it runs, so its refusal comes from the poisoned
          // lock alone.
          throw std::runtime_error("fault inside the body");
        });
        const auto thrown = run_body(pool, root(), [](const std::filesystem::path& at) -> CommandResult {
          auto record = set_plugin_enabled(at, "alpha", false);
          return record ? Json(true) : command_error(record.error());
        });
        set_plugin_fault_observer(nullptr);
        const auto later = run_body(pool, root(), [](const std::filesystem::path&) -> CommandResult { return true; });
        const bool ok = !thrown && thrown.error() == "fault inside the body" && !later &&
                        later.error() == "Plugin manager lock poisoned";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Checks the parent process: the poisoning stayed in the child, so later tests can still take
  // the lock.
  EXPECT_FALSE(plugin_manager_lock().poisoned());
}

}  // namespace
}  // namespace kiv
