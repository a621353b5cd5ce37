#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "devhost/dev_host_process.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// A stop that comes while the start-up work still runs must end the host as cleanly as a
// late one: no crash, no sanitizer report (which would make the status non-zero).
TEST(DevHostEarlyStop, EndsCleanlyWhenStoppedAnyMillisecondAfterItIsReady) {
  constexpr int kRuns = 50;
  for (int delay = 0; delay < kRuns; ++delay) {
    testing::ScopedTempHome home;
    testing::DevHostProcess host;
    host.read_banner();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const int status = host.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "stopped " << delay << " ms after the ready line: " << describe(status);
  }
}

}  // namespace
}  // namespace kiv
