/*
 * Stores the trace lines of a session in size-limited files and reads them back. An append checks
 * id, folder and all three generations, rotates when the line would not fit, then opens, writes
 * and closes the current file; no descriptor or other state is kept between calls. A read walks
 * the generations from oldest to newest and fails as a whole if one of them is refused. Both
 * refuse a trace folder or file that is itself a link.
 */
#include "harness/session_trace_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/error_result.hpp"
#include "base/unicode.hpp"
#include "harness/harness_id.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInvalidTraceSession = "Invalid trace session";
constexpr std::string_view kLinkedTraceDirectory = "Linked trace directory";
constexpr std::string_view kNotRegularFile = "Trace is not a regular file";
constexpr std::string_view kTraceFileTooLarge = "Trace file too large";

// True when a file is there, false when nothing is; a folder or link is an error.
std::expected<bool, std::string> trace_file_exists(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return false;
    return std::unexpected(os_error_text(error));
  }
  if (status.type() == fs::file_type::not_found) return false;
  if (status.type() == fs::file_type::directory || status.type() == fs::file_type::symlink) {
    return error_result(kNotRegularFile);
  }
  return true;
}

// Needs an existing folder, since a missing one is an error here; hence the creation before the
// call in append_trace_line and the exists test in read_session_trace_file.
std::expected<void, std::string> refuse_linked_folder(const fs::path& folder) {
  std::error_code error;
  const auto status = fs::symlink_status(folder, error);
  if (error) return std::unexpected(os_error_text(error));
  if (status.type() == fs::file_type::symlink) return error_result(kLinkedTraceDirectory);
  return {};
}

std::expected<void, std::string> rotate(const fs::path& folder, std::string_view session_id) {
  const fs::path current = harness_trace_file_path(folder, session_id, 0);
  const fs::path first = harness_trace_file_path(folder, session_id, 1);
  const fs::path second = harness_trace_file_path(folder, session_id, 2);
  std::error_code error;
  // Going from oldest to newest frees each name before it is reused; the other way round, the
  // current file would replace generation 1. Removing a missing file is no error.
  fs::remove(second, error);
  if (error) return std::unexpected(os_error_text(error));
  if (fs::exists(first, error)) fs::rename(first, second, error);
  if (error) return std::unexpected(os_error_text(error));
  fs::rename(current, first, error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

std::expected<std::string, std::string> read_capped(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error_text(errno));
  std::string content;
  // One byte more than allowed, which tells a full file from one that is too large: 10485760 bytes
  // pass, 10485761 are refused.
  content.resize(kMaxTraceFileBytes + 1);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > kMaxTraceFileBytes) return error_result(kTraceFileTooLarge);
  if (!is_valid_utf8(content)) return error_result("stream did not contain valid UTF-8");
  return content;
}

}  // namespace

std::expected<fs::path, std::string> trace_cache_dir() {
  auto profile = user_profile_dir();
  if (!profile) return std::unexpected(std::move(profile.error()));
  return *profile / ".kiv-files" / "cache" / "traces";
}

fs::path harness_trace_file_path(const fs::path& folder, std::string_view session_id, int generation) {
  std::string name(session_id);
  if (generation > 0) name += "." + std::to_string(generation);
  return folder / (name + ".jsonl");
}

std::expected<void, std::string> append_trace_line(const fs::path& folder, std::string_view session_id,
                                                   const std::string& row_text) {
  // The id becomes part of the file name, so it is checked before any path is built from it.
  if (!is_valid_harness_id(session_id)) return error_result(kInvalidTraceSession);
  if (auto created = create_private_dirs(folder); !created) return created;
  if (auto linked = refuse_linked_folder(folder); !linked) return linked;
  // Generations 1 and 2 are checked too, since a rotation below removes or renames them.
  for (int generation = 0; generation <= 2; ++generation) {
    if (auto exists = trace_file_exists(harness_trace_file_path(folder, session_id, generation)); !exists) {
      return std::unexpected(std::move(exists.error()));
    }
  }
  // The newline needs the last byte: a row of 10485759 bytes makes a line that just fills an empty
  // file.
  if (row_text.size() > kMaxTraceFileBytes - 1) return error_result("Trace row too large");
  const std::string line = row_text + "\n";
  const fs::path current = harness_trace_file_path(folder, session_id, 0);
  std::error_code error;
  // A file may be filled exactly: at 10485000 bytes a line of 760 still goes in, one of 761
  // rotates first.
  if (fs::exists(current, error) && fs::file_size(current, error) + line.size() > kMaxTraceFileBytes) {
    if (auto rotated = rotate(folder, session_id); !rotated) return rotated;
  }
  const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    // An interrupted write is repeated; a short one moves the offset and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the cause is kept first.
      const int cause = errno;
      ::close(fd);
      return std::unexpected(os_error_text(cause));
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

std::expected<Json, std::string> read_session_trace_file(const fs::path& folder, std::string_view session_id) {
  if (!is_valid_harness_id(session_id)) return error_result(kInvalidTraceSession);
  std::error_code error;
  // Without the folder the result is an empty array, as each generation below is then simply
  // absent.
  if (fs::exists(folder, error)) {
    if (auto linked = refuse_linked_folder(folder); !linked) return std::unexpected(std::move(linked.error()));
  }
  Json files = Json::array();
  for (int generation : {2, 1, 0}) {
    const fs::path path = harness_trace_file_path(folder, session_id, generation);
    auto exists = trace_file_exists(path);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) continue;
    if (fs::file_size(path, error) > kMaxTraceFileBytes) return error_result(kTraceFileTooLarge);
    // Measured again while reading, as the file may grow after the size check.
    auto content = read_capped(path);
    if (!content) return std::unexpected(std::move(content.error()));
    files.push_back(Json{{"name", path.filename().string()}, {"content", std::move(*content)}});
  }
  return files;
}

}  // namespace kiv
