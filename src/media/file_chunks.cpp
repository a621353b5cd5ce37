/*
 * Loops over read(2) until it reports zero bytes, handing each piece to the callback and adding up
 * the sizes for the result.
 */
#include "media/file_chunks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/unique_fd.hpp"

namespace kiv {

std::expected<std::uint64_t, FileChunkError> read_file_chunks(const std::filesystem::path& path,
                                                              const std::function<void(std::string_view)>& consume) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(FileChunkError{FileChunkError::Step::open, errno});
  const auto buffer = std::make_unique<char[]>(kFileChunkSize);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer.get(), kFileChunkSize);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(FileChunkError{FileChunkError::Step::read, errno});
    if (count == 0) return total;
    // The view points into the buffer that the next read overwrites, so the callback must copy
    // whatever it wants to keep beyond its own call.
    consume(std::string_view(buffer.get(), static_cast<std::size_t>(count)));
    total += static_cast<std::uint64_t>(count);
  }
}

}  // namespace kiv
