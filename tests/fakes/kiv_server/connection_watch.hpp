#pragma once

// The server's own end of one loopback connection, found by its two ports, so that a
// handler holding the connection open can notice the client closing it.
#include <chrono>
#include <functional>

namespace kiv::testing {

// The descriptor of this process's socket whose local port is `local_port` and whose
// peer port is `peer_port`, or -1 when there is none.
int find_connection_socket(int local_port, int peer_port);

// Waits until the peer closes the socket (true) or `stop` holds (false), looking at `stop`
// every few milliseconds.
bool wait_for_peer_close(int socket, const std::function<bool()>& stop);

}  // namespace kiv::testing
