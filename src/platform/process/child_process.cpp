/*
 * Starts programs through posix_spawnp and follows each one until it is reaped. Starting one wires
 * the standard streams, builds the argument and environment arrays and yields an object that holds
 * the process id and our pipe ends. The waiting and killing methods share one mutex-guarded status
 * and end in the same reap step, which signals the group while the unreaped child still pins its
 * id. Once a status is stored, later calls return it and send no further signal.
 */
#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/os_error.hpp"

extern char** environ;

namespace kiv {

// The mutex guards the status and also spans each check-then-signal step. A stored status means
// the process id may already belong to another process, so it must not be signalled after that.
struct ChildProcess::State {
  mutable std::mutex mutex;
  std::optional<ExitStatus> status;
};

namespace {

// Exactly one field is filled for an ended child: exit code 3 gives code 3 and no signal, while a
// SIGKILL gives signal 9 and no code.
ExitStatus status_from_wait(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

bool inherits(const ChildSpec& spec, std::string_view name) {
  if (!spec.inherit_only) return true;
  for (const std::string& kept : *spec.inherit_only) {
    // A kept entry "LC_*" is cut to "LC_" and matches "LC_ALL"; a lone "*" is cut to nothing and
    // so matches every name. Without the star the whole name must be equal.
    if (kept.ends_with('*') ? name.starts_with(std::string_view(kept).substr(0, kept.size() - 1)) : name == kept) return true;
  }
  return false;
}

// The environment of the child: ours (or the names it inherits), less the removed names,
// with the pairs set over it.
std::vector<std::string> child_environment(const ChildSpec& spec) {
  std::map<std::string, std::string> variables;
  // The map sorts by name, so this list remembers the order in which names first appeared.
  std::vector<std::string> order;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = text.substr(0, equals);
    if (!inherits(spec, name)) continue;
    // When our environment holds a name twice, emplace keeps the first value.
    if (variables.emplace(name, text.substr(equals + 1)).second) order.push_back(name);
  }
  for (const auto& name : spec.env_remove) variables.erase(name);
  for (const auto& [name, value] : spec.env) {
    if (variables.insert_or_assign(name, value).second) order.push_back(name);
  }
  std::vector<std::string> result;
  for (const auto& name : order) {
    const auto found = variables.find(name);
    if (found == variables.end()) continue;
    result.push_back(name + "=" + found->second);
    // A name that was inherited, removed and then set again stands twice in the order list.
    // Erasing it here emits it once, at its first position.
    variables.erase(found);
  }
  return result;
}

struct PipePair {
  UniqueFd read;
  UniqueFd write;
};

// Close-on-exec is set by pipe2 itself, leaving no gap in which a start on another thread could
// inherit an end. A stray copy of a write end would keep the reader from seeing end of file.
std::expected<PipePair, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return PipePair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Owns the spawn attribute objects for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// Wires one standard stream of the child; returns the parent's end of a pipe, if any.
std::expected<UniqueFd, int> wire_stream(SpawnSetup& setup, ChildStream mode, int target, bool child_reads,
                                         std::vector<UniqueFd>& child_ends) {
  switch (mode) {
    case ChildStream::Inherit:
      return UniqueFd();
    case ChildStream::Null: {
      const int flags = child_reads ? O_RDONLY : O_WRONLY;
      if (int rc = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", flags, 0); rc != 0) {
        return std::unexpected(rc);
      }
      return UniqueFd();
    }
    case ChildStream::Pipe: {
      auto pipe = make_pipe();
      if (!pipe) return std::unexpected(pipe.error());
      UniqueFd& child_end = child_reads ? pipe->read : pipe->write;
      // The duplicate made by dup2 does not carry close-on-exec, so the target stream stays open
      // in the child while the original end closes.
      if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target); rc != 0) {
        return std::unexpected(rc);
      }
      child_ends.push_back(std::move(child_end));
      return std::move(child_reads ? pipe->write : pipe->read);
    }
  }
  return UniqueFd();
}

}  // namespace

void ensure_sigpipe_ignored() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::spawn(const ChildSpec& spec) {
  ensure_sigpipe_ignored();
  SpawnSetup setup;
  // Keeps the child's pipe ends open until posix_spawnp has run, as the file actions refer to them
  // by number. They must go when this function returns: a write end left open here would hold back
  // end of file on our read end.
  std::vector<UniqueFd> child_ends;
  auto in = wire_stream(setup, spec.stdin_mode, STDIN_FILENO, true, child_ends);
  if (!in) return std::unexpected(os_error_text(in.error()));
  auto out = wire_stream(setup, spec.stdout_mode, STDOUT_FILENO, false, child_ends);
  if (!out) return std::unexpected(os_error_text(out.error()));
  auto err = wire_stream(setup, spec.stderr_mode, STDERR_FILENO, false, child_ends);
  if (!err) return std::unexpected(os_error_text(err.error()));
  // Nothing of ours but the three streams reaches the child, even a descriptor some
  // library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (spec.working_dir) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_dir->c_str()); rc != 0) {
      return std::unexpected(os_error_text(rc));
    }
  }

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Either flag makes the child's group id equal to its process id: a new session does so by
  // itself, and group 0 below means the child's own id. Killing by negative process id relies on
  // this.
  flags |= spec.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&setup.attributes, flags);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  // The child would otherwise start with the calling thread's blocked signals.
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attributes, &empty);
  // Ignored signals stay ignored across exec, so the SIGPIPE setting made above would reach the
  // child unless reset here.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);

  std::vector<std::string> arguments;
  arguments.reserve(spec.args.size() + 1);
  arguments.push_back(spec.program);
  arguments.insert(arguments.end(), spec.args.begin(), spec.args.end());
  // These pointers lead into the strings above, which must not change or go away before
  // posix_spawnp returns. Both arrays need the closing null.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  auto environment = child_environment(spec);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // The error is the return value, not errno.
  const int rc = ::posix_spawnp(&pid, spec.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error_text(rc));
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(*in), std::move(*out), std::move(*err)));
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err)
    : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)),
      state_(std::make_unique<State>()) {}

// Blocks until the child is reaped, unless a status is already stored.
ChildProcess::~ChildProcess() { kill_tree(); }

UniqueFd ChildProcess::take_stdin() { return std::move(stdin_); }
UniqueFd ChildProcess::take_stdout() { return std::move(stdout_); }
UniqueFd ChildProcess::take_stderr() { return std::move(stderr_); }

// Kills what is left of the group, then reaps. Called with the lock held and only once
// the child is known to have exited (or was just killed), so the reap does not block
// for long and the group id cannot have been handed to another process yet.
std::optional<ExitStatus> ChildProcess::reap_locked(bool block) {
  // Checked before the kill, since the id may have been reused after an earlier reap.
  if (state_->status) return state_->status;
  ::kill(-pid_, SIGKILL);
  int raw = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) {
    state_->status = status_from_wait(raw);
  } else if (done < 0) {
    // Reaped elsewhere (a SIGCHLD handler set to ignore): nothing more can be learnt.
    state_->status = ExitStatus{};
  }
  return state_->status;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  std::lock_guard lock(state_->mutex);
  if (state_->status) return state_->status;
  // With WNOHANG, waitid also succeeds when the child still runs and leaves the process id zero,
  // which is how the check below tells the two cases apart.
  siginfo_t info{};
  // Looks without reaping, so the group is still ours to kill before the reap.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return reap_locked(false);
  }
  if (info.si_pid != pid_) return std::nullopt;
  return reap_locked(true);
}

ExitStatus ChildProcess::wait() {
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->status) return *state_->status;
    }
    // Blocks without the lock, so another thread can kill the child meanwhile. If that thread also
    // reaps it, waitid fails and reap_locked returns the stored status.
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    if (rc != 0 && errno == EINTR) continue;
    std::lock_guard lock(state_->mutex);
    if (auto status = reap_locked(true)) return *status;
  }
}

// Polls every 5 ms, checking the child before the deadline: a limit of 0 still gives one look, and
// a limit of 12 ms may return at about 15 ms.
std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto status = try_wait()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<ExitStatus> ChildProcess::exit_status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

// The child is signalled by its own id as well, in case it has moved to another group. The lock is
// held through the blocking reap, so other callers wait and then find the status.
ExitStatus ChildProcess::kill_tree() {
  std::lock_guard lock(state_->mutex);
  if (state_->status) return *state_->status;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  return reap_locked(true).value_or(ExitStatus{});
}

// The lock keeps another thread from reaping between the check and the signal. The status stays
// empty until a later wait or kill_tree collects it.
void ChildProcess::kill_child_only() {
  std::lock_guard lock(state_->mutex);
  if (!state_->status) ::kill(pid_, SIGKILL);
}

void kill_process_tree(ChildProcess& child) { child.kill_tree(); }

}  // namespace kiv
