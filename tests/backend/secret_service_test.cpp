/*
 * Tests how session protection is chosen between the Secret Service and an owner-only file, and
 * how the probe and the keyring behave on good, empty, missing and silent buses. Each case points
 * DBUS_SESSION_BUS_ADDRESS at a bus of its own, so the desktop's real keyring is not touched. The
 * order matters: the temporary folder comes first, then the bus inside it, then the variable, and
 * destruction undoes them in reverse.
 */
#include "backend/session_protection_choice.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "backend/glib_handles.hpp"
#include "backend/secret_service_keyring.hpp"
#include "backend/secret_service_probe.hpp"
#include "backend/secret_service_protection.hpp"
#include "backend/session_store.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Sets one environment variable (or removes it) for the object's life.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object, as a string literal
  // does. The value may be a temporary, because setenv copies it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv can invalidate getenv's pointer. An empty saved_ means
    // the variable was not set, and the destructor then removes it again.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A message bus of the test's own, run by dbus-daemon on a socket in a temporary folder.
// It knows no services, so nothing is ever started on demand.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir) : socket_(dir / "bus") {
    const auto config = dir / "bus.conf";
    // The temporary ofstream closes at the end of this statement, so the whole config is on disk
    // before the daemon starts to read it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << socket_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string config_arg = "--config-file=" + config.string();
    // With --nofork the daemon stays the direct child whose pid was returned, which the destructor
    // needs to stop it and wait for it.
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    // The daemon is ready for clients once its socket exists. The wait is at most 500 times 10 ms,
    // about 5 s, and is skipped if the start failed.
    for (int waited = 0; pid_ > 0 && !std::filesystem::exists(socket_) && waited < 500; ++waited) {
      std::this_thread::sleep_for(10ms);
    }
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure it has ended before its temporary folder is removed.
    waitpid(pid_, nullptr, 0);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

// A connection to the bus that owns the Secret Service's name. GDBus answers the probe's
// ping on any connection by itself.
GObjectPtr<GDBusConnection> claim_secret_service_name(const std::string& address) {
  // The first flag makes this side the client in the authentication handshake. The second sends
  // the bus its Hello, without which the bus would not accept the name request.
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GObjectPtr<GDBusConnection> connection(
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr));
  if (!connection) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return nullptr;
  // The caller owns the reply. The name belongs to the connection and not to this call, so it
  // stays claimed only as long as the returned connection is open.
  g_variant_unref(reply);
  return connection;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST(SessionProtectionChoice, FollowsTheProbe) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers);
    int probes = 0;
    // The counter shows that a choice asks the probe exactly once, and the two casts below show
    // that the answer picks one protection and rules out the other.
    const auto chosen = choose_session_protection([&] {
      ++probes;
      return answers;
    });
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(dynamic_cast<SecretServiceProtection*>(chosen.get()) != nullptr, answers);
    EXPECT_EQ(dynamic_cast<OwnerOnlyFileProtection*>(chosen.get()) != nullptr, !answers);
  }
}

// No bus: the session goes to the owner-only file, readable JSON that only the user can open.
TEST(SessionProtectionChoice, WithoutASessionBusTheFileHoldsTheSession) {
  const testing::ScopedTempHome home;  // XDG_RUNTIME_DIR holds no bus socket
  const auto nowhere = "unix:path=" + (home.root() / "no-bus").string();
  // The null address makes ScopedEnv remove the variable, which sends GDBus to its fallback, the
  // bus socket in XDG_RUNTIME_DIR.
  for (const char* address : {nowhere.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(address ? address : "no address");
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    EXPECT_FALSE(secret_service_answers());

    NativeSessionStore store(platform_session_protection());
    const auto path = home.root() / "auth" / "kiv-session.json";
    const Json session{{"accessToken", "a"}, {"refreshToken", "r"}};
    ASSERT_TRUE(store_kiv_session(store, path, session, true, std::nullopt).has_value());
    EXPECT_EQ(Json::parse(file_text(path)), session);
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions(), std::filesystem::perms::owner_all);
    // The second round must create the folder afresh, or its permission check would only see what
    // the first round left.
    std::filesystem::remove_all(path.parent_path());
  }
}

TEST(SecretServiceProbe, AnswersOnlyWhenTheServiceIsOnTheBus) {
  const testing::ScopedTempDir dir;
  const PrivateBus bus(dir.path());
  ASSERT_TRUE(bus.running());
  const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  // The bus itself works here, so a false answer shows that a reachable bus is not enough: the
  // service's name must have an owner.
  EXPECT_FALSE(secret_service_answers());

  const auto service = claim_secret_service_name(bus.address());
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(secret_service_answers());
  g_dbus_connection_close_sync(service.get(), nullptr, nullptr);
}

// The keyring calls go through libsecret to the bus: with no keyring on it they fail
// with the bus's reason instead of pretending to have stored anything.
TEST(SecretServiceKeyring, ABusWithoutAKeyringFails) {
  const testing::ScopedTempDir dir;
  const PrivateBus bus(dir.path());
  ASSERT_TRUE(bus.running());
  const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  SecretServiceKeyring keyring;
  const auto stored = keyring.store("0123456789abcdef0123456789abcdef", "{}");
  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(stored.error().starts_with("failed to store Kiv session in the keyring: ")) << stored.error();
  const auto found = keyring.lookup("0123456789abcdef0123456789abcdef");
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().starts_with("keyring lookup failed: ")) << found.error();
}

// A socket that takes the connection and never speaks: the probe gives up at its limit.
TEST(SecretServiceProbe, GivesUpOnABusThatNeverAnswers) {
  const testing::ScopedTempDir dir;
  const auto socket_path = dir.path() / "silent-bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // The path is cut to the size of sun_path and always ends in a null byte.
  std::snprintf(where.sun_path, sizeof where.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
  // Nobody calls accept, but the kernel completes connections into the backlog. The client
  // therefore connects and then waits for a handshake answer that never comes.
  ASSERT_EQ(::listen(listener, 4), 0);
  const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path.string()).c_str());
  EXPECT_FALSE(secret_service_answers(100ms));
  ::close(listener);
}

}  // namespace
}  // namespace kiv
