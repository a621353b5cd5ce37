#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "devhost/child_process.hpp"
#include "support/process_probe.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::ChildProcess;
using testing::signal_taken_by_program;

std::string desktop_binary() { return KIV_DESKTOP_BIN; }

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// SIGTERM at a few moments of start-up: before the window exists, while the start-up thread
// prepares the per-user files, and once the page runs. Each ends through the ordinary exit
// with status 0 (a crash or a sanitizer report would not). One entry per moment, so they run
// side by side.
class DesktopEarlyStop : public ::testing::TestWithParam<int> {};

TEST_P(DesktopEarlyStop, EndsWithStatusZeroWhenTerminatedDuringStartUp) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  const int delay_ms = GetParam();
  testing::ScopedTempHome home;
  ChildProcess desktop({desktop_binary()});
  // First the settled state: the program has taken SIGTERM into its own exit.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!signal_taken_by_program(desktop.pid(), SIGTERM) && std::chrono::steady_clock::now() < give_up) {
    // /proc has no event to wait on: the settled state is read again after each millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Then time itself is what is tested: the signal lands this many milliseconds into start-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));  // the moment under test
  const int status = desktop.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "terminated " << delay_ms << " ms into start-up: " << describe(status);
}

INSTANTIATE_TEST_SUITE_P(MillisecondsIntoStartUp, DesktopEarlyStop, ::testing::Values(0, 20, 100, 400, 1500));

}  // namespace
}  // namespace kiv
