#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "app/app_fixture.hpp"
#include "app/app_status.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;

// A child started for the test and killed by its pid when the test ends, with the arguments
// given (the first is its file, or `first_argument` stands in its place, as a program that
// renames itself shows). posix_spawn returns once the child runs the program, so its process
// entry already reads as it will stay.
class RunningProgram {
 public:
  explicit RunningProgram(std::vector<std::string> args, std::optional<std::string> first_argument = std::nullopt) {
    const std::string file = args[0];
    if (first_argument) args[0] = *first_argument;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, file.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + file);
    }
  }
  ~RunningProgram() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string pid() const { return std::to_string(pid_); }

 private:
  pid_t pid_ = -1;
};

Json entry_of(const Json& status, const std::string& pid) {
  for (const auto& entry : status["aeProcesses"]) {
    if (entry["pid"] == pid) return entry;
  }
  return nullptr;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(AppStatus, ListsAfterEffectsProcessesByCommandNameOrFirstArgument) {
  testing::ScopedTempDir dir;
  fs::copy_file("/bin/sleep", dir.path() / "afterfx.exe");
  fs::permissions(dir.path() / "afterfx.exe", fs::perms::owner_all);
  const RunningProgram renamed({"/bin/sleep", "60"}, "AfterFX.exe");
  const RunningProgram copied({(dir.path() / "afterfx.exe").string(), "60"});

  // Each test may run beside others that start processes of their own: look for ours.
  const Json status = app_status();
  EXPECT_EQ(entry_of(status, renamed.pid()), Json({{"command", "AfterFX.exe"}, {"pid", renamed.pid()}}));
  EXPECT_EQ(entry_of(status, copied.pid()), Json({{"command", "afterfx.exe"}, {"pid", copied.pid()}}));
  EXPECT_EQ(status["aeConnection"], "checking");
  EXPECT_EQ(status["aeProcessRunning"], true);
  EXPECT_EQ(status["label"], "Checking AE");
  EXPECT_EQ(status["detail"],
            "After Effects is running. Kiv still needs to verify the CEP/MCP bridge and active context.");
  EXPECT_EQ(status["app"], "Kiv");
  EXPECT_EQ(status["appVersion"], "0.10.0");
  EXPECT_EQ(status["platform"], "linux");
  EXPECT_EQ(status["frontend"].get<std::string>().size(), 20u);
  EXPECT_TRUE(status.contains("osVersion"));
}

TEST(AppStatus, ReadsTheProcessTableInPidOrder) {
  // A process table laid out as files: names are matched whole, ignoring ASCII case,
  // from the command name or else the last component of the first argument.
  testing::ScopedTempDir proc;
  write_file(proc.path() / "300/comm", "AFTERFX.EXE\n");
  write_file(proc.path() / "40/comm", "node\n");
  write_file(proc.path() / "40/cmdline", std::string("C:\\Adobe\\AfterFX.exe\0-m\0", 24));
  write_file(proc.path() / "7/comm", "AfterFX.exe.bak\n");
  write_file(proc.path() / "7/cmdline", std::string("/x/AfterFX.exe.bak\0", 19));
  write_file(proc.path() / "8/comm", "sh\n");
  write_file(proc.path() / "8/cmdline", std::string("sh\0AfterFX.exe\0", 15));
  write_file(proc.path() / "self/comm", "AfterFX.exe\n");
  const Json status = app_status(proc.path());
  EXPECT_EQ(status["aeProcesses"], Json::array({Json{{"command", "AfterFX.exe"}, {"pid", "40"}},
                                                Json{{"command", "AFTERFX.EXE"}, {"pid", "300"}}}));

  testing::ScopedTempDir empty;
  const Json closed = app_status(empty.path());
  EXPECT_EQ(closed["aeProcesses"], Json::array());
  EXPECT_EQ(closed["aeProcessRunning"], false);
  EXPECT_EQ(closed["aeConnection"], "disconnected");
  EXPECT_EQ(closed["label"], "AE Closed");
  EXPECT_EQ(closed["detail"], "After Effects main process is not running.");
}

// The command reads the folder KIV_PROCESS_LIST_ROOT names: there a link to one process's
// /proc entry is the whole list, and a folder without links shows After Effects closed.
TEST(AppStatus, TheCommandReadsOnlyTheProcessesOfTheFolderItIsPointedAt) {
  testing::ScopedTempHome home;
  testing::ScopedTempDir listed;
  testing::ScopedEnv env;
  env.set("KIV_PROCESS_LIST_ROOT", listed.path().string());
  Application app("/nonexistent", std::make_shared<testing::RecordingShell>());
  const auto processes = [&] {
    const auto outcome = testing::call(app.dispatcher(), "get_app_status", Json::object());
    return outcome.reply && *outcome.reply ? (**outcome.reply)["aeProcesses"] : Json(nullptr);
  };
  const RunningProgram elsewhere({"/bin/sleep", "60"}, "AfterFX.exe");
  const RunningProgram ours({"/bin/sleep", "60"}, "AfterFX.exe");
  EXPECT_EQ(processes(), Json::array());

  fs::create_directory_symlink("/proc/" + ours.pid(), listed.path() / ours.pid());
  EXPECT_EQ(processes(), Json::array({Json{{"command", "AfterFX.exe"}, {"pid", ours.pid()}}}));
}

TEST(AppStatus, AFailingComputationAnswersTheFallbackWithoutOsVersion) {
  testing::ScopedTempHome home;
  Application app("/nonexistent", std::make_shared<testing::RecordingShell>());
  set_app_status_observer([] { throw std::runtime_error("process table unreadable"); });
  const auto outcome = testing::call(app.dispatcher(), "get_app_status", Json::object());
  set_app_status_observer({});
  ASSERT_TRUE(outcome.reply);
  ASSERT_TRUE(*outcome.reply);
  EXPECT_EQ(**outcome.reply, Json({{"aeConnection", "checking"},
                                   {"aeProcessRunning", false},
                                   {"aeProcesses", Json::array()},
                                   {"app", "Kiv"},
                                   {"appVersion", "0.10.0"},
                                   {"arch", "x64"},
                                   {"detail", "Kiv could not inspect running processes."},
                                   {"frontend", std::string(kFrontendIdentifier)},
                                   {"label", "Checking AE"},
                                   {"platform", "linux"}}));
  const auto normal = testing::call(app.dispatcher(), "get_app_status", Json{{"extra", 1}});
  ASSERT_TRUE(normal.reply && *normal.reply);
  EXPECT_TRUE((**normal.reply).contains("osVersion"));
}

}  // namespace
}  // namespace kiv
