/*
 * Describes files copied to the clipboard and reads the bytes of one of them. Describing needs no
 * readable file, only a path with a usable name, while reading accepts just a path that is on the
 * list passed in. The size limit is enforced on the bytes actually read, not on the size in the
 * metadata, so a file that grows meanwhile can't exceed it.
 */
#include "media/clipboard_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/path_components.hpp"
#include "base/unicode.hpp"
#include "media/image_files.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace kiv {
namespace {

constexpr std::string_view kNoName = "Pasted file has no name";
constexpr std::string_view kNotOnClipboard = "File is no longer on the clipboard. Copy it again.";
constexpr std::string_view kOnlyFiles = "Only files can be attached.";
constexpr std::string_view kTooLarge = "Attachment is larger than 25 MB.";

std::string clipboard_mime_type(const std::filesystem::path& path) {
  const std::string extension = lower_extension(path);
  if (extension == "mp4") return "video/mp4";
  if (extension == "mov") return "video/quicktime";
  if (extension == "webm") return "video/webm";
  if (extension == "pdf") return "application/pdf";
  return image_mime_type_for_path(path);
}

// The error number comes in by value, so callers pass errno before any string work here can change
// it.
std::unexpected<std::string> failure(std::string_view prefix, int error) {
  return std::unexpected(std::string(prefix) + os_error_text(error));
}

}  // namespace

Json clipboard_entry_json(const ClipboardFileEntry& entry) {
  return Json{{"path", entry.path}, {"name", entry.name}, {"size", entry.size}, {"mimeType", entry.mime_type}};
}

std::expected<ClipboardFileEntry, std::string> describe_clipboard_path(const std::string& path) {
  const auto components = path_components(path);
  // The root and a path ending in ".." have no file name of their own to show.
  if (components.empty() || components.back() == "/" || components.back() == "..") {
    return std::unexpected(std::string(kNoName));
  }
  struct stat info {};
  const std::uint64_t size = ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return ClipboardFileEntry{path, decode_utf8_lossy(components.back()), size, clipboard_mime_type(path)};
}

std::expected<std::string, std::string> read_clipboard_file_bytes(const std::vector<std::string>& listed,
                                                                  std::string_view path) {
  const auto wanted = path_components(std::filesystem::path(path));
  // Paths are compared by their components, not as text. This comes before any file access, so an
  // unlisted path isn't even looked up.
  const bool on_clipboard = std::ranges::any_of(listed, [&](const std::string& entry) {
    return path_components(std::filesystem::path(entry)) == wanted;
  });
  if (!on_clipboard) return std::unexpected(std::string(kNotOnClipboard));
  const std::string file(path);
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return failure("Cannot stat pasted file: ", errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::string(kOnlyFiles));
  // O_NONBLOCK keeps a named pipe from blocking the open; the opened file is tested again.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return failure("Cannot open pasted file: ", errno);
  // The path may name something else by the time it is opened, so the folder test is repeated on
  // the descriptor that will be read.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::string(kOnlyFiles));
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= kMaxClipboardFileBytes) {
    // Asks for at most one byte beyond the limit, which is enough to tell a full file from one too
    // large. After 400 full buffers of 65,536 bytes the size is exactly 26,214,400 and the next
    // read asks for 1 byte: end of file accepts the content, one more byte makes it too large.
    const std::size_t wanted_bytes = std::min<std::size_t>(sizeof buffer, kMaxClipboardFileBytes + 1 - bytes.size());
    const ssize_t count = ::read(fd.get(), buffer, wanted_bytes);
    // A read interrupted by a signal has delivered nothing, so it is simply tried again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failure("Cannot read pasted file: ", errno);
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  if (bytes.size() > kMaxClipboardFileBytes) return std::unexpected(std::string(kTooLarge));
  return bytes;
}

}  // namespace kiv
