/*
 * Finds one TCP connection among the process's own descriptors and watches it for the peer's
 * close. The first function supplies the descriptor that the second polls; neither reads from the
 * socket or closes it.
 */
#include "fakes/kiv_server/connection_watch.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

namespace kiv::testing {
namespace {

constexpr int kStopCheckMillis = 10;

int port_of(const sockaddr_in& address) { return ntohs(address.sin_port); }

}  // namespace

int find_connection_socket(int local_port, int peer_port) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  int found = -1;
  while (const dirent* entry = readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not descriptor numbers.
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    const int socket = static_cast<int>(fd);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || local.sin_family != AF_INET) {
      continue;
    }
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    // Both ports must match in this order: a client in the same process owns a socket with the two
    // swapped.
    if (port_of(local) == local_port && port_of(peer) == peer_port) {
      found = socket;
      break;
    }
  }
  closedir(fds);
  return found;
}

bool wait_for_peer_close(int socket, const std::function<bool()>& stop) {
  while (!stop()) {
    // POLLIN is not requested, so unread data does not end the wait; the timeout bounds how late
    // `stop` is noticed.
    pollfd watched{socket, POLLRDHUP, 0};
    const int ready = poll(&watched, 1, kStopCheckMillis);
    if (ready > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  }
  return false;
}

}  // namespace kiv::testing
