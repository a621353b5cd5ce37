#include "context/secure_random.hpp"

#include <sys/random.h>


namespace kiv {

std::string secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = getrandom(bytes.data() + filled, count - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    // EINTR: try again; the source never runs dry once the system has started.
  }
  return bytes;
}

}  // namespace kiv
