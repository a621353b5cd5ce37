/*
 * Appends redacted, time-stamped lines to a log file and moves the file aside before it would
 * outgrow its limit. An entry passes through redaction, then formatting with a length cap, then
 * the append, which creates the folder, rotates if needed and opens the file afresh. The log's
 * mutex must be held throughout, since the secrets list, the size check and the rename have no
 * protection of their own. Write failures are swallowed after one notice on standard error.
 */
#include "harness/diagnostic_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <iostream>
#include <system_error>

#include "base/time.hpp"
#include "base/unicode.hpp"
#include "harness/log_redaction.hpp"
#include "platform/fd_write.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_files.hpp"
#include "platform/unique_fd.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTruncated = " [truncated]";
// Cut point that leaves room for the marker and the newline within the line limit.
constexpr std::size_t kCutAt = kLogLineLimit - kTruncated.size() - 1;

std::error_code last_error() { return {errno, std::generic_category()}; }

// "[<unix ms>] <text>", capped so that with its newline it fits the line limit.
std::string format_entry(std::string_view redacted) {
  std::string entry = "[" + std::to_string(unix_millis_now()) + "] ";
  entry += redacted;
  // The comparison includes equality because the newline is still to come: an entry of exactly the
  // limit would end one byte over it. The cut goes through the UTF-8 helper so that no character
  // is split.
  if (entry.size() >= kLogLineLimit) {
    entry.resize(cut_utf8_to_bytes(entry, kCutAt).size());
    entry += kTruncated;
  }
  entry += '\n';
  return entry;
}

std::expected<void, std::error_code> append_line(const fs::path& path, std::string_view line) {
  if (!path.has_parent_path()) return std::unexpected(other_io_error());
  if (auto created = create_private_dirs_with_code(path.parent_path()); !created) return created;
  struct stat info {};
  std::uint64_t size = 0;
  if (::stat(path.c_str(), &info) == 0) {
    size = static_cast<std::uint64_t>(info.st_size);
  } else if (errno != ENOENT) {
    return std::unexpected(last_error());
  }
  // The line limit doubles as the file limit: 5242800 bytes plus a 100-byte line makes 5242900,
  // over 5242880, so the file rotates first. A missing file has size 0 and a capped line fits, so
  // the rename is not tried on a file that does not exist.
  if (size + line.size() > kLogLineLimit) {
    fs::path rotated = path;
    // Replacing the extension turns harness-sidecar.log into harness-sidecar.log.1. The previous
    // copy is unlinked first, and its absence is not an error.
    rotated.replace_extension("log.1");
    if (::unlink(rotated.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    if (::rename(path.c_str(), rotated.c_str()) != 0) return std::unexpected(last_error());
  }
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!file.valid()) return std::unexpected(last_error());
  return write_all_to_fd(file.get(), line);
}

}  // namespace

void push_unique_string(std::vector<std::string>& list, const std::optional<std::string>& text) {
  if (!text || text->empty()) return;
  if (std::find(list.begin(), list.end(), *text) != list.end()) return;
  list.push_back(*text);
}

void write_harness_log_entry(HarnessDiagnosticLog& log, std::string_view text) {
  // Starts as a failure so that a log without a path takes the same once-reported route as a
  // failed write.
  std::expected<void, std::error_code> written = std::unexpected(other_io_error());
  if (log.log_path) written = append_line(*log.log_path, format_entry(redact_log_secrets(text, log.known_secrets)));
  if (written || log.failure_reported) return;
  log.failure_reported = true;
  std::cerr << kLogUnavailablePrefix << io_error_kind_name(written.error()) << ")" << std::endl;
}

void log_harness_entry(HarnessDiagnosticLog& log, std::string_view text) {
  std::lock_guard lock(log.mutex);
  write_harness_log_entry(log, text);
}

std::optional<fs::path> harness_log_path() {
  auto folder = app_log_dir();
  if (!folder) return std::nullopt;
  return *folder / kLogFileName;
}

}  // namespace kiv
