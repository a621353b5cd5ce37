/*
 * Reads and writes the standard streams straight through the POSIX calls, without buffering
 * between calls. A closed descriptor counts as an empty or absent stream, an interrupted call is
 * repeated, and other errors panic.
 */
#include "standard_streams.hpp"

#include <cerrno>
#include <unistd.h>

#include "io_error_text.hpp"
#include "panic.hpp"
#include "unicode_text.hpp"

namespace kiv::tools_cli {
namespace {

void write_all(int fd, std::string_view bytes, const char* stream_name) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) return;
      panic(std::string("failed printing to ") + stream_name + ": " + os_error_text(errno));
    }
    // write may accept fewer bytes than offered, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::string read_standard_input() {
  std::string input;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) break;
      panic("stdin read: " + os_error_text(errno));
    }
    if (got == 0) break;
    input.append(buffer, static_cast<std::size_t>(got));
  }
  // Checked once the input is complete, because a multi-byte character may be split between two
  // reads.
  if (!is_valid_utf8(input)) panic(std::string("stdin read: ") + kInvalidUtf8Text);
  return input;
}

void write_to_standard_output(std::string_view bytes) { write_all(STDOUT_FILENO, bytes, "stdout"); }

void write_to_standard_error(std::string_view bytes) { write_all(STDERR_FILENO, bytes, "stderr"); }

}  // namespace kiv::tools_cli
