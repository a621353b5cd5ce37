/*
 * Repeats write until the whole buffer is accepted.
 */
#include "platform/fd_write.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/io_error_kind.hpp"

namespace kiv {

std::expected<void, std::error_code> write_all_to_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (written == 0) return std::unexpected(write_zero_io_error());
    // A write may take only part of the buffer: if 3 of 10 bytes go out, the next pass offers the
    // other 7.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace kiv
