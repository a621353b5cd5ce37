#pragma once

// What /proc tells of another process: whether it still runs (a zombie counts as gone) and
// whether it has taken a signal into its own hands, and the environment it was started with.
#include <sys/types.h>

#include <map>
#include <string>

namespace kiv::testing {

bool process_alive(long pid);
// Waits up to `limit_ms` for the process to be gone.
bool wait_process_gone(long pid, int limit_ms);
// Whether the process's main thread blocks or catches the signal (the masks in
// /proc/<pid>/status): from then on the signal goes through the program's own exit.
bool signal_taken_by_program(pid_t pid, int signal);
// The variables of /proc/<pid>/environ by name; empty when it cannot be read.
std::map<std::string, std::string> process_environment(long pid);

}  // namespace kiv::testing
