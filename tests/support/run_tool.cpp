/*
 * Starts a program without a shell, collects its standard output through a pipe and then its exit
 * status. The order matters: the parent closes its write end, reads to the end of the output and
 * only then waits for the child.
 */
#include "support/run_tool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kiv::testing {

// `argv` needs at least the program name. When the pipe or the start fails, the result keeps its
// defaults: status -1 and no output.
ToolRun run_tool(const std::vector<std::string>& argv) {
  ToolRun run;
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the started program; the copy made on descriptor 1
  // does not inherit the flag and stays open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned == 0) {
    // Waiting first could hang, since a child that fills the pipe blocks until someone reads.
    char buffer[65536];
    ssize_t count = 0;
    while ((count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<std::size_t>(count));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A tool ended by a signal has no exit status and is reported as -1.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(pipe_fds[0]);
  return run;
}

std::string run_tool_ok(const std::vector<std::string>& argv) {
  const ToolRun run = run_tool(argv);
  // EXPECT lets the test go on, so the output is returned after a failure too.
  EXPECT_EQ(run.exit_status, 0) << argv.front() << " " << (argv.size() > 1 ? argv[1] : "");
  return run.out;
}

}  // namespace kiv::testing
