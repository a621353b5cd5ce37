#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The backend tests never reach the user's real keyring: the process-wide session store
// finds no session bus and keeps the session in its owner-only file.
class NoSessionBus final : public ::testing::Environment {
 public:
  void SetUp() override { setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kiv-test-bus", 1); }
};

[[maybe_unused]] ::testing::Environment* const kNoSessionBus =
    ::testing::AddGlobalTestEnvironment(new NoSessionBus);

}  // namespace
