#pragma once

// What /proc tells of another process: whether it still runs (a zombie counts as gone) and
// whether it has taken a signal into its own hands.
#include <sys/types.h>

namespace kiv::testing {

bool process_alive(long pid);
// Waits up to `limit_ms` for the process to be gone.
bool wait_process_gone(long pid, int limit_ms);
// Whether the process's main thread blocks or catches the signal (the masks in
// /proc/<pid>/status): from then on the signal goes through the program's own exit.
bool signal_taken_by_program(pid_t pid, int signal);

}  // namespace kiv::testing
