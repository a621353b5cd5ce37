/*
 * Decides whether this start becomes the running instance or passes its arguments to one, using a
 * Unix socket as both the claim and the channel. Connecting is tried first; only when nobody
 * answers does the start bind the path itself. The winner keeps the listening socket in its
 * SingleInstance, and listen() then needs that socket to watch for later starts on the main loop.
 * A hand-over is one JSON object per connection, ended by the sender closing it.
 */
#include "shell/gtk/single_instance.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/bounded_json.hpp"
#include "base/json.hpp"

namespace kiv::gtk {
namespace {

// A hand-over message larger than this is not from a start of this program.
constexpr std::size_t kMaxHandOver = 1 << 20;

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The comparison leaves room for the terminating zero copied below: a 108-byte sun_path holds at
  // most 107 characters.
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected("single-instance socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::string read_all(int fd) {
  std::string data;
  char buffer[4096];
  // The limit is tested before each append, so the result can pass it by up to 4095 bytes. A
  // failed or timed-out read ends the loop like the end of the stream, and the parser then judges
  // what arrived.
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0 && data.size() < kMaxHandOver;) data.append(buffer, n);
  return data;
}

bool write_all(int fd, const std::string& data) {
  // A write may take only part of the data, so the rest is offered again from where it stopped.
  for (std::size_t written = 0; written < data.size();) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::filesystem::path single_instance_socket(const std::string& identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime) / (identifier + ".instance");
  }
  // The temporary folder can be shared between users, so the user id keeps their sockets apart.
  return std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(getuid()) + ".instance");
}

std::expected<bool, std::string> SingleInstance::acquire(const std::string& identifier,
                                                         const std::vector<std::string>& arguments,
                                                         SingleInstance& instance) {
  const auto path = single_instance_socket(identifier);
  const auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());

  // The second round is for a stale socket file: the first fails to connect, gets EADDRINUSE from
  // bind and removes the file, and the next can then bind. It connects again first, in case
  // another start has claimed the path meanwhile.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    if (connect(client, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      std::error_code ignored;
      const Json message = {{"arguments", arguments}, {"cwd", std::filesystem::current_path(ignored).string()}};
      const bool sent = write_all(client, message.dump());
      // Closing marks the end of the message, which the receiver reads up to.
      close(client);
      if (!sent) return std::unexpected("could not hand over to the running instance");
      return false;
    }
    close(client);

    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    if (bind(server, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 && ::listen(server, 8) == 0) {
      instance.socket_ = server;
      instance.path_ = path;
      return true;
    }
    // Saved before close, which may change errno.
    const int error = errno;
    close(server);
    // A socket left behind by a program that ended: nobody answers on it, so take it over.
    if (error != EADDRINUSE) return std::unexpected(std::string("single-instance socket: ") + std::strerror(error));
    unlink(path.c_str());
  }
  return std::unexpected("could not become or reach the running instance");
}

void SingleInstance::listen(Handler handler) {
  // Stored before the watch exists, because the callback calls it.
  handler_ = std::move(handler);
  source_ = g_unix_fd_add(
      socket_, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<SingleInstance*>(data);
        const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept or an unusable message drops only that connection; the watch stays for
        // later starts.
        if (client < 0) return G_SOURCE_CONTINUE;
        // Reading happens on the main thread, so a silent client may hold up each read for two
        // seconds at most.
        timeval timeout{2, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        const Json message = parse_bounded_json_or_discarded(read_all(client));
        close(client);
        if (!message.is_object() || !message.contains("arguments") || !message.at("arguments").is_array()) {
          return G_SOURCE_CONTINUE;
        }
        std::vector<std::string> arguments;
        for (const auto& argument : message.at("arguments")) {
          // Elements that are not strings are skipped, and the others keep their order.
          if (argument.is_string()) arguments.push_back(argument.get<std::string>());
        }
        const auto cwd = message.find("cwd");
        self->handler_(std::move(arguments), cwd != message.end() && cwd->is_string() ? cwd->get<std::string>() : "");
        return G_SOURCE_CONTINUE;
      },
      this);
}

SingleInstance::~SingleInstance() {
  // The watch goes before the descriptor it polls is closed.
  if (source_) g_source_remove(source_);
  // A start that handed over never received a socket, so it leaves the running instance's file in
  // place.
  if (socket_ >= 0) {
    close(socket_);
    unlink(path_.c_str());
  }
}

}  // namespace kiv::gtk
