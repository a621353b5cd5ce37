/*
 * Starts real shells and small programs and checks what passes between them and the caller:
 * streams, environment, open descriptors, exit status and the fate of the whole process group. A
 * ChildSpec describes the start, and spawn returns either an owned child or the system's error
 * text. Tests that need output take the pipes and read them to the end before waiting. The bounded
 * runs at the end put start, capture, time limit and cancelling into one call. Processes that must
 * be gone are checked by pid.
 */
#include "platform/process/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/bounded_process.hpp"
#include "support/process_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Reads until the pipe ends, which happens only when every process holding the write end has
// closed it. A read error also ends the loop and returns what came so far.
std::string read_all(UniqueFd fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

// Running, as opposed to gone or a zombie nobody has reaped yet (in a container the
// process that adopts orphans may never reap them).
using testing::process_alive;

// A shell that starts a sleeping grandchild in its own group, writes the grandchild's pid
// to a file and then sleeps itself.
ChildSpec shell_with_grandchild(const std::filesystem::path& pid_file) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  // The shell's $! is the pid of the sleep just put in the background. The second sleep keeps the
  // shell alive, so child and grandchild run at the same time.
  spec.args = {"-c", "sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30"};
  spec.stdout_mode = ChildStream::Null;
  spec.stderr_mode = ChildStream::Null;
  spec.stdin_mode = ChildStream::Null;
  return spec;
}

// Polls up to 500 times with 10 ms between, about 5 seconds, and returns 0 if no pid appears.
pid_t wait_for_pid_file(const std::filesystem::path& pid_file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    // The shell creates the file before echo fills it, so an empty file is normal here and just
    // means another round.
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST(ChildProcess, PipesCarryInputOutputAndEnvironment) {
  testing::ScopedTempDir dir;
  ChildSpec spec;
  spec.program = "sh";  // found on PATH
  // cat copies its input until the input ends. The form with -unset prints "unset" only when the
  // variable does not exist at all, which tells removed from empty.
  spec.args = {"-c", "cat; printf '%s|%s|%s' \"$KIV_A\" \"${KIV_GONE-unset}\" \"$(pwd)\" >&2; exit 7"};
  // For a name given twice the later pair wins, so the child sees "second".
  spec.env = {{"KIV_A", "first"}, {"KIV_A", "second"}};
  ::setenv("KIV_GONE", "present", 1);
  // The variable exists in our own environment during spawn, so only this removal can keep it from
  // the child.
  spec.env_remove = {"KIV_GONE"};
  spec.working_dir = dir.path();
  auto child = ChildProcess::spawn(spec);
  ::unsetenv("KIV_GONE");
  ASSERT_TRUE(child) << child.error();
  {
    // The inner block closes the write end. Without that cat would never see the end of its input,
    // and reading its output below would hang.
    UniqueFd in = (*child)->take_stdin();
    ASSERT_EQ(::write(in.get(), "hello", 5), 5);
  }
  // A stream can be taken only once; afterwards an invalid descriptor comes back.
  EXPECT_FALSE((*child)->take_stdin().valid());
  EXPECT_EQ(read_all((*child)->take_stdout()), "hello");
  // The shell reports where it really is, so the folder has to be resolved in case the temporary
  // path goes through a link.
  EXPECT_EQ(read_all((*child)->take_stderr()),
            "second|unset|" + std::filesystem::canonical(dir.path()).string());
  const ExitStatus status = (*child)->wait();
  EXPECT_EQ(status.code, 7);
  EXPECT_FALSE(status.signal);
  // The status stays available after the child has been reaped.
  EXPECT_EQ((*child)->exit_status(), status);
}

TEST(ChildProcess, AnInheritListKeepsOnlyTheNamedVariablesBesideTheSetPairs) {
  struct Case {
    const char* name;
    // No list and an empty list are opposites: the first inherits everything, the second nothing.
    std::optional<std::vector<std::string>> inherit_only;
    std::string expected;  // KIV_KEEP|LC_KIV_TEST|KIV_DROPPED|ADDED
  };
  // A trailing star matches by prefix: "LC_*" lets LC_KIV_TEST through, and "KIV_KEE*" lets
  // KIV_KEEP through.
  const Case cases[] = {
      {"unset: everything of ours", std::nullopt, "keep|lc|dropped|added"},
      {"exact names and a prefix", std::vector<std::string>{"KIV_KEEP", "LC_*"}, "keep|lc|-|added"},
      {"a prefix is no exact name", std::vector<std::string>{"KIV_KEE*"}, "keep|-|-|added"},
      {"nothing inherited", std::vector<std::string>{}, "-|-|-|added"},
  };
  testing::ScopedEnv env;
  env.set("KIV_KEEP", "keep");
  env.set("LC_KIV_TEST", "lc");
  env.set("KIV_DROPPED", "dropped");
  for (const Case& c : cases) {
    ChildSpec spec;
    // A full path, because some cases leave the child without a PATH.
    spec.program = "/bin/sh";
    // In each expansion the first hyphen is the operator and the second is the text printed for a
    // variable that is not set.
    spec.args = {"-c", "printf '%s|%s|%s|%s' \"${KIV_KEEP--}\" \"${LC_KIV_TEST--}\" \"${KIV_DROPPED--}\" \"${ADDED--}\""};
    // Pairs set here are not filtered by the inherit list, so ADDED arrives in every case.
    spec.env = {{"ADDED", "added"}};
    spec.inherit_only = c.inherit_only;
    spec.stdin_mode = ChildStream::Null;
    spec.stderr_mode = ChildStream::Null;
    auto child = ChildProcess::spawn(spec);
    ASSERT_TRUE(child) << c.name << ": " << child.error();
    EXPECT_EQ(read_all((*child)->take_stdout()), c.expected) << c.name;
    (*child)->wait();
  }
}

TEST(ChildProcess, StartFailuresAreTheSystemsText) {
  ChildSpec spec;
  spec.program = "/nonexistent/kiv-no-such-program";
  auto child = ChildProcess::spawn(spec);
  ASSERT_FALSE(child);
  // A program that cannot be run is reported by spawn itself, not later as an exit code.
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");

  testing::ScopedTempDir dir;
  // This program exists, so the same error text must now come from the missing working folder.
  spec.program = "/bin/true";
  spec.working_dir = dir.path() / "missing";
  child = ChildProcess::spawn(spec);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, OnlyTheStandardStreamsReachTheChild) {
  // A descriptor of ours without close-on-exec must not leak into the child.
  const int leaked = ::dup(STDERR_FILENO);
  // With the three standard streams open the copy gets number 3 or higher; a lower number would
  // mean one of them was closed and the listing below would prove nothing.
  ASSERT_GE(leaked, 3);
  ChildSpec spec;
  spec.program = "/bin/sh";
  // A leaked descriptor would take a number of its own and add a fifth line to the listing.
  spec.args = {"-c", "ls /proc/self/fd"};
  spec.stdin_mode = ChildStream::Null;
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error();
  const std::string listing = read_all((*child)->take_stdout());
  (*child)->wait();
  ::close(leaked);
  // 0, 1, 2 and the descriptor ls opened to read the folder.
  EXPECT_EQ(listing, "0\n1\n2\n3\n");
}

TEST(ChildProcess, EveryEndingKillsTheWholeGroup) {
  struct Case {
    const char* name;
    // Runs while the child object still exists; the object is destroyed right after. The
    // "destroyed" case does nothing here, so the destructor alone has to end the group.
    std::function<void(ChildProcess&)> end;
  };
  const Case cases[] = {
      {"kill_tree", [](ChildProcess& child) { kill_process_tree(child); }},
      {"destroyed", [](ChildProcess&) {}},
      {"child exits, then waited", [](ChildProcess& child) {
         // Kills the shell but not the sleeping grandchild, which must be gone afterwards all the
         // same.
         child.kill_child_only();
         const ExitStatus status = child.wait();
         EXPECT_EQ(status.signal, SIGKILL);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTempDir dir;
    // Each case has its own folder, so a pid left by an earlier case cannot be read by mistake.
    const auto pid_file = dir.path() / "grandchild.pid";
    pid_t grandchild = 0;
    pid_t child_pid = 0;
    {
      auto child = ChildProcess::spawn(shell_with_grandchild(pid_file));
      ASSERT_TRUE(child) << child.error();
      child_pid = (*child)->pid();
      // The child leads a group of its own, so a signal to that group does not hit the test
      // process.
      EXPECT_EQ(::getpgid(child_pid), child_pid);
      // Ending the child before the grandchild exists would leave nothing to check.
      grandchild = wait_for_pid_file(pid_file);
      ASSERT_GT(grandchild, 0);
      c.end(**child);
    }
    // The grandchild is not ours to reap: it is gone once init reaps it.
    bool gone = false;
    // Allows up to 200 rounds of 10 ms, about 2 seconds, for the grandchild to disappear.
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = !process_alive(grandchild);
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
    EXPECT_FALSE(process_alive(child_pid));
  }
}

TEST(ChildProcess, WaitingAndKillingFromTwoThreadsReapsOnce) {
  ChildSpec spec;
  spec.program = "/bin/sleep";
  spec.args = {"30"};
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error();
  // While the child runs, both calls return empty, the second after its 20 ms are over.
  EXPECT_FALSE((*child)->try_wait());
  EXPECT_FALSE((*child)->wait_for(20ms));
  std::optional<ExitStatus> waited;
  // The system hands out a child's status once, yet both threads need it, so whichever reaps the
  // child has to share the result with the other.
  std::thread waiter([&] { waited = (*child)->wait(); });
  std::this_thread::sleep_for(20ms);
  const ExitStatus killed = (*child)->kill_tree();
  waiter.join();
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(waited, killed);
  // Another call after the end returns the remembered status; the pid has been reaped and may by
  // now belong to another process.
  EXPECT_EQ((*child)->kill_tree(), killed);
}

TEST(BoundedProcess, CapturesAndLimits) {
  struct Case {
    const char* name;
    std::string script;
    std::chrono::nanoseconds timeout;
    // Up to head bytes are kept from the start and tail bytes from the end. Of the ten digits, 3
    // and 2 keep "012" and "89" and report 5 bytes omitted; 4 and 0 keep "0123" and report 6.
    std::size_t head;
    std::size_t tail;
    // Empty when the run was cut off, since there is then no exit code to report.
    std::optional<int> code;
    bool timed_out;
    std::string out_text;
    std::string err_text;
  };
  const Case cases[] = {
      {"exit code and both streams", "printf abc; printf xyz >&2; exit 3", 5s, 8192, 0, 3, false, "abc", "xyz"},
      {"head and tail kept around the omitted middle", "printf 0123456789", 5s, 3, 2, 0, false,
       "012\n[... 5 bytes omitted ...]\n89", ""},
      {"head only", "printf 0123456789", 5s, 4, 0, 0, false, "0123\n[... 6 bytes omitted ...]\n", ""},
      {"invalid UTF-8 replaced", "printf 'a\\377b'", 5s, 100, 0, 0, false, "a\xEF\xBF\xBD" "b", ""},
      {"time-out ends the group", "sleep 10 & sleep 10", 200ms, 100, 0, std::nullopt, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    auto result = run_bounded_process({"/bin/sh", {"-c", c.script}}, c.timeout, nullptr, c.head, c.tail);
    ASSERT_TRUE(result) << result.error();
    // The time-out case has two 10-second sleeps, and the one in the background shares the output
    // streams, so ending only the shell could leave the capture waiting for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(result->exit_code, c.code);
    EXPECT_EQ(result->timed_out, c.timed_out);
    EXPECT_FALSE(result->cancelled);
    EXPECT_EQ(captured_output_text(result->stdout_capture), c.out_text);
    EXPECT_EQ(captured_output_text(result->stderr_capture), c.err_text);
  }
}

TEST(BoundedProcess, CancelBeforeAndDuring) {
  std::atomic<bool> cancel{true};
  // The program does not exist, yet the result is a success marked as cancelled, so the flag is
  // looked at before anything is started.
  auto result = run_bounded_process({"/nonexistent", {}}, 1s, &cancel, 10, 0);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->cancelled);
  EXPECT_FALSE(result->exit_code);

  cancel = false;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel = true;
  });
  // The sleep and the time limit are both 10 seconds, so a quick return can only come from the
  // flag set after 50 ms.
  result = run_bounded_process({"/bin/sleep", {"10"}}, 10s, &cancel, 10, 0);
  canceller.join();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->cancelled);
  EXPECT_FALSE(result->timed_out);
  EXPECT_LT(result->elapsed, 5s);

  // With no flag to stop it the start is really tried, and the system's text comes back behind a
  // prefix of its own.
  result = run_bounded_process({"/nonexistent/tool", {}}, 1s, nullptr, 10, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to start process: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
