#pragma once

// Child processes: started with posix_spawn in a process group of their own, with
// pipes for the standard streams that the caller asks for. Ending a child always ends
// its whole group, so nothing it started outlives it. Every descriptor of ours is
// close-on-exec and the child closes every descriptor above 2 before it runs.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"

namespace kiv {

enum class ChildStream { Pipe, Null, Inherit };

struct ChildSpec {
  // An absolute path, or a bare name searched on this process's PATH.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // Set over the inherited environment, in order (a later pair wins).
  std::vector<std::pair<std::string, std::string>> env;
  // When set, only these of our variables are inherited (a name ending in '*' keeps every
  // name that starts with the rest); unset, all of ours are.
  std::optional<std::vector<std::string>> inherit_only;
  // Removed from the inherited environment before `env` is applied.
  std::vector<std::string> env_remove;
  std::optional<std::filesystem::path> working_dir;
  ChildStream stdin_mode = ChildStream::Pipe;
  ChildStream stdout_mode = ChildStream::Pipe;
  ChildStream stderr_mode = ChildStream::Pipe;
  // A new session as well as a new group: the child has no controlling terminal, so
  // nothing it runs (ssh, a credential helper) can prompt on ours.
  bool new_session = false;
};

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// One started child. Thread-safe: one thread may wait while another kills. The child is
// reaped exactly once; before it is reaped its group is killed, so grandchildren that
// outlived it go too ("whoever reaps kills the group first"). Destroying an unreaped
// child kills its group and reaps it.
class ChildProcess {
 public:
  // Starts the child. The error is the operating system's text ("No such file or
  // directory (os error 2)").
  static std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const ChildSpec& spec);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The parent's ends of the pipes; each can be taken once (an invalid descriptor after
  // that, or when the stream was not a pipe). Closing the stdin end is end of input.
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  // Blocks until the child exits, then kills its group and reaps it.
  ExitStatus wait();
  // Waits at most `limit`; none when the child still runs.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  // Does not block; none when the child still runs.
  std::optional<ExitStatus> try_wait();
  // The status once reaped.
  std::optional<ExitStatus> exit_status() const;

  // SIGKILL to the whole group (the child and every descendant that kept the group),
  // then reaps the child. Safe to call at any time and more than once.
  ExitStatus kill_tree();
  // SIGKILL to the child alone; it is not reaped here.
  void kill_child_only();

 private:
  ChildProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err);
  std::optional<ExitStatus> reap_locked(bool block);

  struct State;
  pid_t pid_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::unique_ptr<State> state_;
};

// Ends a child and its descendants and reaps it; failures are ignored.
void kill_process_tree(ChildProcess& child);

// SIGPIPE is ignored for the whole process from the first spawn on, so a write to a pipe
// whose reader is gone returns EPIPE instead of ending the program.
void ensure_sigpipe_ignored();

}  // namespace kiv
