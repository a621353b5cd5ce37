/*
 * Maps errno values and error codes to fixed kind names, and supplies two error codes of its own
 * for failures without an errno. Those live in a private category, so the lookup by error code
 * looks at the category before it interprets the number.
 */
#include "platform/io_error_kind.hpp"

#include <cerrno>
#include <string>

namespace kiv {
namespace {

// Errors of our own that carry a kind but no errno.
class KindCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "kiv-io-kind"; }
  std::string message(int value) const override { return value == kWriteZero ? "failed to write whole buffer" : "other error"; }
  // Both values are nonzero because an error_code holding 0 tests as success.
  static constexpr int kOther = 1;
  static constexpr int kWriteZero = 2;
};

// Error categories are compared by address, so the factories and the lookup must share this one
// instance; codes from a second one would not be recognised.
const KindCategory& kind_category() {
  static const KindCategory category;
  return category;
}

}  // namespace

std::string_view io_error_kind_name(int errno_value) {
  switch (errno_value) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    // EWOULDBLOCK has the same value on Linux, so this case covers both.
    case EAGAIN: return "WouldBlock";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case ESTALE: return "StaleNetworkFileHandle";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case EDEADLK: return "Deadlock";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case E2BIG: return "ArgumentListTooLong";
    case EINTR: return "Interrupted";
    case ENOSYS: return "Unsupported";
    case ENOMEM: return "OutOfMemory";
    default: return "Uncategorized";
  }
}

std::string_view io_error_kind_name(const std::error_code& error) {
  // Value 2 means WriteZero in this category, while errno 2 is ENOENT and would give NotFound.
  if (error.category() == kind_category()) return error.value() == KindCategory::kWriteZero ? "WriteZero" : "Other";
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return io_error_kind_name(error.value());
  }
  // Numbers from a foreign category are not errno values, so they are not looked up.
  return "Other";
}

std::error_code other_io_error() { return {KindCategory::kOther, kind_category()}; }
std::error_code write_zero_io_error() { return {KindCategory::kWriteZero, kind_category()}; }

}  // namespace kiv
