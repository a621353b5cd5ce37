/*
 * Tests for a Secret Service by opening a connection to the session bus and sending the service a
 * Ping. secret_service_answers first makes sure the GLib functions are bound, which the helpers
 * rely on when they call glib(), then finds the bus address and pings. One cancellable serves both
 * the connect and the call, and a watchdog thread cancels it when the limit passes.
 */
#include "backend/secret_service_probe.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backend/glib_handles.hpp"

namespace kiv {
namespace {

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
constexpr const char* kSecretServicePath = "/org/freedesktop/secrets";

// The session bus address: the one the environment names, else the per-user bus socket
// that the login session provides. Bus auto-launching is left out on purpose: it would
// start a bus, and a keyring on it, that belongs to no login session.
std::optional<std::string> session_bus_address() {
  if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named) return std::string(named);
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime_dir || !*runtime_dir) return std::nullopt;
  const std::string socket = std::string(runtime_dir) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  // D-Bus addresses reserve characters such as the comma and semicolon, so the path is escaped. A
  // runtime directory of /run/user/1000 gives "unix:path=/run/user/1000/bus".
  gchar* escaped = glib().dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  glib().free(escaped);
  return address;
}

// Cancels the given cancellable when the limit passes before the object dies.
class CancelAfter {
 public:
  CancelAfter(GCancellable* cancellable, std::chrono::milliseconds limit)
      : watchdog_([this, cancellable, limit](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          // The predicate stays false, so the wait ends at the limit or on a stop request;
          // stop_requested tells the two apart.
          if (!wake_.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested()) {
            glib().cancellable_cancel(cancellable);
          }
        }) {}

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Declared last, so the thread starts after the mutex and condition variable exist and is
  // stopped and joined before they go.
  std::jthread watchdog_;
};

bool ping_secret_service(const std::string& address, std::chrono::milliseconds limit) {
  const GObjectPtr<GCancellable> cancellable(glib().cancellable_new());
  // Declared after the cancellable, so the watchdog is joined before the cancellable is released.
  const CancelAfter deadline(cancellable.get(), limit);
  GError* raw = nullptr;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  const GObjectPtr<GDBusConnection> connection(
      glib().dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, cancellable.get(), &raw));
  GErrorPtr error(raw);
  if (!connection) return false;
  // The call's own timeout is the full limit, but the watchdog has been running since before the
  // connect: after 1500 of 2000 ms spent connecting, 500 remain.
  GVariant* reply = glib().dbus_connection_call_sync(connection.get(), kSecretServiceName, kSecretServicePath,
                                                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()),
                                                cancellable.get(), &raw);
  error.reset(raw);
  if (reply) glib().variant_unref(reply);
  glib().dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return reply != nullptr;
}

}  // namespace

bool secret_service_answers(std::chrono::milliseconds limit) {
  if (!glib_calls()) return false;
  const auto address = session_bus_address();
  return address && ping_secret_service(*address, limit);
}

}  // namespace kiv
