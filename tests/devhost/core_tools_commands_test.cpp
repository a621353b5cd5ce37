// The core and craft tool commands through the development host: every one answers, a
// cancelled run touches nothing, and cancelling a running copy stops it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "devhost/dev_host_calls.hpp"
#include "devhost/dev_host_process.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::DevHostProcess;
using testing::invoke_command;

// Polled while the copy runs, so it must cope with a folder that changes under it. The error-code
// overloads end the walk instead of throwing, and a failed walk gives none, just as an empty
// folder does. The name test is a prefix test: ".tmp-1" matches, "big.bin.tmp" does not.
std::optional<fs::path> temp_file_in(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().rfind(".tmp", 0) == 0) return entry->path();
  }
  return std::nullopt;
}

class CoreToolsHost : public ::testing::Test {
 protected:
  Json core_tool(const Json& request) { return invoke_command(host, "execute_kiv_core_tool", {{"request", request}}); }

  // Declared before the host, so it exists when the host starts and is still there when the host
  // is killed; members are destroyed in reverse order.
  testing::ScopedTempHome home;
  DevHostProcess host;
};

TEST_F(CoreToolsHost, EveryCommandAnswers) {
  // The banner fills in the port and token that every later call uses, and this fixture leaves
  // reading it to each test.
  host.read_banner();
  const struct {
    std::string cmd;
    Json args;
  } calls[] = {
      {"craft_candidate_count", {{"accountId", "__local__"}}},
      {"execute_craft_tool", {{"event", {{"payload", {{"toolName", "consult_craft"}, {"arguments", {{"question", "q"}}}}}}},
                              {"context", Json::object()}}},
      {"execute_kiv_core_tool", {{"request", {{"toolName", "nothing"}}}}},
      {"kiv_core_path_roots", Json::object()},
      {"sync_craft_candidates", {{"accountId", "__local__"}, {"config", {{"baseUrl", "http://127.0.0.1:9"}, {"installationId", "i"}, {"modelId", "m"}}}}},
  };
  // Only the bridge's own ok is checked. The core tool named "nothing" must come back ok as well,
  // because a tool's failure is told inside the value.
  for (const auto& call : calls) {
    const Json answer = invoke_command(host, call.cmd, call.args);
    EXPECT_EQ(answer["ok"], true) << call.cmd << ": " << answer;
  }
  const Json roots = invoke_command(host, "kiv_core_path_roots", Json::object())["value"];
  const std::string workspace = (home.root() / "home/.local/share/app.velmor.kiv/workspace-files").string();
  EXPECT_NE(std::find(roots["readRoots"].begin(), roots["readRoots"].end(), Json(workspace)), roots["readRoots"].end())
      << roots;
  EXPECT_NE(std::find(roots["writeRoots"].begin(), roots["writeRoots"].end(), Json(workspace)),
            roots["writeRoots"].end());
}

TEST_F(CoreToolsHost, CancellingARunningCopyLeavesNoTemporaryFile) {
  host.read_banner();
  const fs::path source = home.root() / "big.bin";
  std::ofstream(source).close();
  // Extends the empty file to 1,073,741,824 bytes without writing them here, so the copy lasts
  // long enough to be caught halfway.
  fs::resize_file(source, 1ULL << 30);
  const fs::path target = home.root() / "proj/.kiv-files";
  fs::create_directories(target);
  const Json copy{{"items", {{{"from", source.string()}, {"to", (target / "big.bin").string()}}}}};

  // The cancel comes before any run has this id, and must still stop the run that later uses it.
  const Json cancelled_first = invoke_command(host, "cancel_agent_run", {{"localRunId", "early"}});
  ASSERT_EQ(cancelled_first["ok"], true) << cancelled_first;
  const Json refused = core_tool({{"toolName", "copy_files"}, {"arguments", copy}, {"localRunId", "early"}});
  EXPECT_EQ(refused["value"]["error"]["code"], "CANCELLED_NOT_STARTED") << refused;
  EXPECT_TRUE(fs::is_empty(target));

  Json answer;
  // The call blocks until the copy ends, so it needs its own thread. The answer is read only after
  // the join.
  std::thread running([&] { answer = core_tool({{"toolName", "copy_files"}, {"arguments", copy}, {"localRunId", "big"}}); });
  bool seen = false;
  // Waits up to 600 times 50 ms, about 30 seconds, for the temporary file, so that the cancel
  // meets a copy already under way.
  for (int i = 0; i < 600 && !seen; ++i) {
    seen = temp_file_in(target).has_value();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const Json counts = invoke_command(host, "cancel_agent_run", {{"localRunId", "big"}});
  // Joined before the fatal check below: leaving the test with a joinable thread would terminate
  // the whole program.
  running.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(counts["value"]["coreTools"], 1) << counts;
  EXPECT_EQ(answer["value"]["data"]["items"][0]["error"]["code"], "CANCELLED") << answer;
  EXPECT_FALSE(temp_file_in(target).has_value());
  EXPECT_FALSE(fs::exists(target / "big.bin"));
}

}  // namespace
}  // namespace kiv
