#pragma once

// The harness diagnostic log: harness-sidecar.log in the application log folder, one
// redacted, time-stamped entry per line, entries capped at 5 MiB, one rotated copy.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

inline constexpr std::size_t kLogLineLimit = 5 * 1024 * 1024;
inline constexpr std::string_view kLogFileName = "harness-sidecar.log";
inline constexpr std::string_view kLogUnavailablePrefix = "Kiv harness: diagnostic log unavailable (";

// One per process, shared by the harness state and each standard-error thread. `mutex`
// guards every other member for the whole of each operation.
struct HarnessDiagnosticLog {
  std::mutex mutex;
  // Removed literally from every entry: non-empty, distinct, in the order added, never removed.
  std::vector<std::string> known_secrets;
  std::optional<std::filesystem::path> log_path;
  bool failure_reported = false;
};

// Appends `text` to `list` unless it is absent, empty or already there.
void push_unique_string(std::vector<std::string>& list, const std::optional<std::string>& text);

// Writes one entry; the caller holds log.mutex. Failures lose the entry; the first of the
// process prints one line on the standard error stream.
void write_harness_log_entry(HarnessDiagnosticLog& log, std::string_view text);

// Takes the log's mutex and writes one entry.
void log_harness_entry(HarnessDiagnosticLog& log, std::string_view text);

// <application log folder>/harness-sidecar.log, or none when the folder is unknown.
std::optional<std::filesystem::path> harness_log_path();

}  // namespace kiv
