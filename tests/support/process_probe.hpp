#pragma once

// Whether a process still runs, read from /proc (a zombie counts as gone).
namespace kiv::testing {

bool process_alive(long pid);
// Waits up to `limit_ms` for the process to be gone.
bool wait_process_gone(long pid, int limit_ms);

}  // namespace kiv::testing
