#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "devhost/dev_host_process.hpp"
#include "support/process_probe.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// The moments of a start at which a stop is sent.
enum class Moment {
  // The host has taken SIGTERM into its own hands and still prepares its state and socket.
  BeforeListening,
  // The start-up thread has begun the per-user layout.
  DuringStartUpWork,
  // The ready line has just come.
  RightAfterReady,
  // The host has answered a page call: its start-up is behind it.
  AfterItsFirstAnswer,
};

std::string name_of(Moment moment) {
  switch (moment) {
    case Moment::BeforeListening: return "BeforeListening";
    case Moment::DuringStartUpWork: return "DuringStartUpWork";
    case Moment::RightAfterReady: return "RightAfterReady";
    case Moment::AfterItsFirstAnswer: return "AfterItsFirstAnswer";
  }
  return "Unknown";
}

void PrintTo(Moment moment, std::ostream* out) { *out << name_of(moment); }

std::string moment_name(const ::testing::TestParamInfo<Moment>& info) { return name_of(info.param); }

// Another process's signal mask offers no event to wait on: read it again and again (the
// pause only spaces the reads; nothing is proven by time passing), up to a bound that a
// sanitizer build on a starved machine stays well within.
bool poll_until(const std::function<bool()>& reached) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reached()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class DevHostEarlyStop : public ::testing::TestWithParam<Moment> {};

// A stop that comes while the start-up work still runs must end the host as cleanly as a
// late one: no crash, no sanitizer report (which would make the status non-zero).
TEST_P(DevHostEarlyStop, EndsCleanlyWhenStopped) {
  testing::ScopedTempHome home;
  testing::DevHostProcess host;
  switch (GetParam()) {
    case Moment::BeforeListening:
      ASSERT_TRUE(poll_until([&] { return testing::signal_taken_by_program(host.pid(), SIGTERM); }));
      break;
    case Moment::DuringStartUpWork:
      ASSERT_TRUE(poll_until([&] {
        return testing::signal_taken_by_program(host.pid(), SIGTERM) && std::filesystem::exists(home.root() / "home/.kiv-files");
      }));
      break;
    case Moment::RightAfterReady:
      host.read_banner();
      break;
    case Moment::AfterItsFirstAnswer: {
      host.read_banner();
      httplib::Client client("127.0.0.1", host.port);
      client.set_read_timeout(60, 0);
      const auto answer = client.Post("/__kiv/invoke", {{"Authorization", "Bearer " + host.token}},
                                      R"({"cmd":"set_ui_locale","args":{"locale":"en"}})", "application/json");
      ASSERT_TRUE(answer);
      ASSERT_EQ(answer->status, 200) << answer->body;
      break;
    }
  }
  const int status = host.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

INSTANTIATE_TEST_SUITE_P(AtEachMomentOfItsStart, DevHostEarlyStop,
                         ::testing::Values(Moment::BeforeListening, Moment::DuringStartUpWork, Moment::RightAfterReady,
                                           Moment::AfterItsFirstAnswer),
                         moment_name);

}  // namespace
}  // namespace kiv
