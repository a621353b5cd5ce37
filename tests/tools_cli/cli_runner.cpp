/*
 * Starts a child process with pipes on its standard streams, feeds it the input and gathers both
 * outputs until they end. The environment is merged from the parent's and the options before the
 * spawn; a single poll loop then serves all the pipes, and the exit status is collected last.
 * run_tools_cli is the same run with the program taken from the options and no further arguments.
 * The parent has to drop its copies of the child's pipe ends after the spawn, since otherwise the
 * outputs never reach their end.
 */
#include "cli_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace kiv::testing {
namespace {

// Owns both ends of a pipe. -1 marks a closed end, so closing twice is harmless and the destructor
// also cleans up when the spawn throws.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of the child, where only the copies made by dup2
    // remain.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

std::vector<std::string> child_environment(const CliOptions& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Split at the first equals sign, so "A=b=c" gives A the value "b=c".
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.environment) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> flat;
  for (const auto& [name, value] : variables) flat.push_back(name + "=" + value);
  return flat;
}

}  // namespace

CliRun run_tools_cli(const std::string& input, const CliOptions& options) {
  return run_process({options.program.string()}, input, options);
}

CliRun run_process(const std::vector<std::string>& arguments, const std::string& input, const CliOptions& options) {
  Pipe in;
  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read_end, STDIN_FILENO);
  // The child starts with descriptor 1 closed. The pipe still exists, but its reader sees the end
  // as soon as the parent closes the write end.
  if (options.output == CliOutput::absent) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  std::vector<std::string> environment = child_environment(options);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // argv needs writable strings, and these copies must live until the spawn returns because argv
  // only points into them.
  std::vector<std::string> argument_copies = arguments;
  std::vector<char*> argv;
  for (auto& argument : argument_copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Done before the spawn, so even the child's first write finds no reader.
  if (options.output == CliOutput::closed_by_reader) out.close_read();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(spawned));
  in.close_read();
  out.close_write();
  err.close_write();

  CliRun run;
  std::size_t written = 0;
  // Writing to a child that stopped reading must not end the test process.
  struct sigaction ignore {};
  struct sigaction previous {};
  // Set only after the spawn, because an ignored signal stays ignored across exec and the child
  // would inherit it.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  if (input.empty()) in.close_write();
  while (in.write_end >= 0 || out.read_end >= 0 || err.read_end >= 0) {
    std::vector<pollfd> watched;
    if (in.write_end >= 0) watched.push_back({in.write_end, POLLOUT, 0});
    if (out.read_end >= 0) watched.push_back({out.read_end, POLLIN, 0});
    if (err.read_end >= 0) watched.push_back({err.read_end, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const pollfd& ready : watched) {
      if (ready.revents == 0) continue;
      if (ready.fd == in.write_end) {
        // A write may take only part of the input, so written remembers where the next one starts.
        const ssize_t n = ::write(in.write_end, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A failed write drops the remaining input, but the loop goes on reading the outputs.
        if (n < 0 || written == input.size()) in.close_write();
        continue;
      }
      char buffer[65536];
      // A hang-up also wakes the poll. The read then returns 0 and the stream is closed, which in
      // time ends the loop.
      const ssize_t n = ::read(ready.fd, buffer, sizeof buffer);
      std::string& target = ready.fd == out.read_end ? run.out : run.err;
      if (n > 0) {
        target.append(buffer, static_cast<std::size_t>(n));
      } else if (ready.fd == out.read_end) {
        out.close_read();
      } else {
        err.close_read();
      }
    }
  }
  sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace kiv::testing
