// The peer of the start-up benchmark: a bare cpp-httplib server on a random loopback port
// that prints its address once it can accept, answers every GET with a short text and runs
// until it is ended.
#include <httplib.h>

#include <iostream>

int main() {
  httplib::Server server;
  server.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) return 1;
  std::cout << "BARE http://127.0.0.1:" << port << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
