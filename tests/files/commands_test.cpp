/*
 * Runs the file commands through a CommandRegistry and an AppHandle, then checks their answers,
 * the files they leave and the events they send. The fixture points the bridge folder into a
 * temporary home and registers the commands, but each test must call init_kiv_files_state itself
 * before they can work. RecordingShell collects the events and FixedProject stands in for an open
 * project. Background work advances only while something runs the io context, which is the task of
 * run_until.
 */
#include "files/commands.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <mutex>

#include "files/ae_project.hpp"
#include "files/app_services.hpp"
#include "files_fixture.hpp"
#include "support/command_call.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps each event as a pair of name and payload and lets the other shell calls do nothing. The
// mutex allows events to arrive on one thread while the test reads them on another.
class RecordingShell : public ShellPort {
 public:
  void emit_to_all_pages(const std::string& name, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
  }
  void show_main_window() override {}
  std::expected<void, std::string> show_quick_window() override { return {}; }
  void request_restart() override {}

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    // The list is copied under the lock, so the caller can compare it while further events come
    // in.
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Both calls give the same JSON, so the project read and the project tracked cannot differ within
// a test.
class FixedProject : public AeProjectSource {
 public:
  explicit FixedProject(Json info) : info_(std::move(info)) {}
  std::expected<Json, std::string> read_project_info() override { return info_; }
  std::optional<Json> project_value_for_tracking() override { return info_; }

 private:
  Json info_;
};

class FilesCommandsTest : public ::testing::Test {
 protected:
  FilesCommandsTest() {
    // This runs after app_ has been built but before a test sets up the files state. The variable
    // belongs to the whole process, so the destructor removes it again for later tests.
    setenv("KIV_AE_BRIDGE_DIR", (home_.root() / "bridge").c_str(), 1);
    fs::create_directories(home_.root() / "resources/KivSkills");
    register_files_commands(registry_);
  }
  ~FilesCommandsTest() override { unsetenv("KIV_AE_BRIDGE_DIR"); }

  CommandResult call(std::string_view name, Json args = Json::object()) {
    return testing::call_command_body(app_, registry_, name, args);
  }

  // Runs the io context in steps of at most 50 ms until done() holds or 10 seconds have passed. It
  // does not report which of the two happened, so the caller has to check the outcome afterwards.
  template <class Done>
  void run_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // A result of 0 can mean a plain timeout or a context that stopped because it had no work. A
      // stopped context returns at once from every later run, so it must be restarted before it
      // can take new work.
      if (app_.io_context().run_one_for(50ms) == 0 && app_.io_context().stopped()) app_.io_context().restart();
    }
  }

  fs::path root() const { return home_.root() / "home/.kiv-files"; }

  // The order of these members matters: app_ is built from home_ and shell_, and because
  // destruction goes in reverse, the temporary home outlives it.
  ScopedTempHome home_;
  std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
  AppHandle app_{home_.root() / "resources", shell_, 2};
  CommandRegistry registry_;
};

TEST_F(FilesCommandsTest, DefinesEveryCommandOfThePerUserFiles) {
  for (const char* name :
       {"delete_account_memory", "dock_mirror_reconcile",   "ensure_project_dirs",     "ensure_system_dirs",
        "kiv_files_paths",       "list_account_memory",     "memory_sync_commit",      "memory_sync_snapshot",
        "migrate_project_cache", "read_account_memory",     "read_recent_references",  "read_settings_project_memory",
        "read_user_profile",     "remember_account_memory", "remember_memory",         "set_project_files_enabled",
        "system_prompt_sources", "write_account_memory",    "write_recent_references", "write_settings_project_memory",
        "write_user_profile"}) {
    EXPECT_NE(registry_.find(name), nullptr) << name;
  }
  // The loop shows that the 21 listed names exist and this count that there are no others, so a
  // new command needs both a name above and a higher number here.
  EXPECT_EQ(registry_.bodies().size(), 21u);
}

TEST_F(FilesCommandsTest, CommandsAnswerThroughTheRegisteredState) {
  // The commands are registered before their state exists, and must then answer with an error.
  EXPECT_EQ(call("kiv_files_paths"), command_error("Kiv files are not initialized"));
  ASSERT_TRUE(init_kiv_files_state(app_));

  const auto paths = call("ensure_system_dirs", {{"accountId", "acct"}});
  ASSERT_TRUE(paths.has_value()) << paths.error();
  EXPECT_EQ((*paths)["systemRoot"], root().string());
  EXPECT_TRUE(fs::exists(root() / "builtin/KIV.md"));

  const auto missing = call("list_account_memory");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `accountId` for command `list_account_memory`: command list_account_memory missing "
            "required key accountId");

  write_bytes(root() / "accounts/acct/memory/MEMORY.md", "a\n");
  // The write succeeds because "expected" equals the text just put on disk; success without data
  // is JSON null.
  EXPECT_EQ(call("write_account_memory",
                 {{"accountId", "acct"}, {"name", "MEMORY.md"}, {"content", "b\n"}, {"expected", "a\n"}}),
            CommandResult(Json(nullptr)));
  EXPECT_EQ(call("read_account_memory", {{"accountId", "acct"}, {"name", "MEMORY.md"}}), CommandResult(Json("b\n")));
  EXPECT_EQ(call("remember_memory", {{"accountId", "acct"}, {"text", "c"}})->at("data").at("action"), "append");
  // No project source is managed yet. The command itself still succeeds, and the refusal is an
  // error object inside its answer.
  EXPECT_EQ(
      call("remember_memory", {{"accountId", "acct"}, {"text", "c"}, {"scope", "project"}})->at("error").at("code"),
      "NO_ACTIVE_PROJECT");
  // One event belongs to the write and one to the append. The read and the refused project call
  // send none.
  EXPECT_EQ(shell_->events(),
            (std::vector<std::pair<std::string, std::string>>{{"kiv-memory-changed", "{\"accountId\":\"acct\"}"},
                                                              {"kiv-memory-changed", "{\"accountId\":\"acct\"}"}}));

  const auto snapshot = call("memory_sync_snapshot", {{"accountId", "acct"}});
  ASSERT_TRUE(snapshot.has_value());
  // The text "c" was added as a line of its own after "b\n", and the snapshot names the file
  // relative to the account folder.
  EXPECT_EQ((*snapshot)["files"]["memory/MEMORY.md"], "b\nc\n");

  // From here on there is a project. Its files folder lies beside the project file, so
  // work/Spot.aep leads to work/.kiv-files.
  app_.manage<AeProjectSource>(std::make_shared<FixedProject>(
      Json{{"projectName", "Spot"}, {"projectPath", (home_.root() / "work/Spot.aep").string()}}));
  const auto notes = call("read_settings_project_memory");
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ((*notes)["projectRoot"], (home_.root() / "work/.kiv-files").string());
  const auto sources = call("system_prompt_sources");
  ASSERT_TRUE(sources.has_value());
  EXPECT_EQ((*sources)["project"], "");
}

TEST_F(FilesCommandsTest, WatcherAnnouncesPanelEditsOfTheRecordedOwner) {
  ASSERT_TRUE(init_kiv_files_state(app_));
  // This call comes before the edit because it ties the dock to the __local__ account, whose
  // folder receives the copy checked at the end.
  ASSERT_EQ(call("dock_mirror_reconcile", {{"accountId", "__local__"}}), CommandResult(Json(false)));
  write_bytes(home_.root() / "bridge/dock.json",
              "{\"version\":1,\"updatedAt\":\"2030-01-01T00:00:00Z\",\"buttons\":[]}");
  // The edit is noticed in the background, so the context has to run until an event arrives. After
  // a timeout the list is still empty and the comparison below fails.
  run_until([&] { return !shell_->events().empty(); });
  // A panel edit is announced with the payload null, not with an account id as the memory commands
  // do.
  EXPECT_EQ(shell_->events(), (std::vector<std::pair<std::string, std::string>>{{"kiv-memory-changed", "null"}}));
  EXPECT_EQ(read_bytes(root() / "accounts/__local__/dock.json"),
            "{\"version\":1,\"updatedAt\":\"2030-01-01T00:00:00Z\",\"buttons\":[]}");
}

}  // namespace
}  // namespace kiv::testing
