#include "platform/rename_no_replace.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kiv {

std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The system call directly: older C libraries lack the renameat2 wrapper.
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  return std::unexpected(std::error_code(errno, std::system_category()));
}

}  // namespace kiv
