#pragma once

// The standard-error thread of one sidecar child: every line it writes becomes one entry
// of the diagnostic log.
#include <cstdint>
#include <memory>

#include "harness/diagnostic_log.hpp"
#include "platform/unique_fd.hpp"

namespace kiv {

// Reads the pipe to its end, one entry per line ("pid=<pid> stderr: <line>"); a line over
// 5 MiB is noted as omitted and skipped. Returns when the pipe ends or fails.
void log_sidecar_stderr_lines(std::shared_ptr<HarnessDiagnosticLog> log, std::uint32_t pid, UniqueFd pipe);

}  // namespace kiv
