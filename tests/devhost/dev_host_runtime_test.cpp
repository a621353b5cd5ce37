/*
 * Runs the development host against a fake runtime and checks that project memory is stored beside
 * the project the fake reports. The fixture writes a scenario file and sets the environment before
 * it starts the host, because a child gets its environment when it is spawned. Calls then go over
 * HTTP with the port and token from the banner. The fake's record file supplies the process ids
 * that show whether stopping the host also ended the runtime.
 */
#include <httplib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json.hpp"
#include "devhost/dev_host_process.hpp"
#include "support/process_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The development host with the fake runtime as its Kiv Runtime: the project-aware
// commands follow the project the fake reports.
class DevHostWithRuntime : public ::testing::Test {
 protected:
  DevHostWithRuntime() {
    project_dir_ = home_.root() / "work";
    fs::create_directories(project_dir_);
    const Json scenario{{"project",
                         {{"ok", true},
                          {"data",
                           {{"projectName", "Shot"}, {"projectPath", (project_dir_ / "shot.aep").string()}, {"isSaved", true}}}}}};
    // The temporary stream is closed at the end of this statement, so the scenario is complete on
    // disk before the host starts.
    std::ofstream(home_.root() / "scenario.json") << scenario.dump();
    env_.set("KIV_AE_MCP_SERVER_ROOT", std::string(KIV_FAKES_DIR) + "/runtime/sdk");
    env_.set("KIV_NODE_PATH", KIV_TEST_NODE);
    env_.set("KIV_FAKE_RUNTIME_SCENARIO", (home_.root() / "scenario.json").string());
    env_.set("KIV_FAKE_RUNTIME_RECORD", (home_.root() / "record.txt").string());
    host_ = std::make_unique<testing::DevHostProcess>();
    host_->read_banner();
  }

  // A call without a reply marks the test as failed and gives a null value instead of reading a
  // missing response.
  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    httplib::Client client("127.0.0.1", host_->port);
    client.set_read_timeout(30, 0);
    auto res = client.Post("/__kiv/invoke", {{"Authorization", "Bearer " + host_->token}},
                           Json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    EXPECT_TRUE(res);
    return res ? Json::parse(res->body) : Json();
  }

  // Reads one JSON object per line and keeps the ids of the "start" records in file order, so the
  // last id is the latest start. A record file that does not exist gives an empty list.
  std::vector<long> runtime_pids() {
    std::vector<long> pids;
    std::ifstream in(home_.root() / "record.txt");
    std::string line;
    while (std::getline(in, line)) {
      const Json record = Json::parse(line);
      if (record["event"] == "start") pids.push_back(record["pid"]);
    }
    return pids;
  }

  // The host comes last so that it is killed before the environment and the temporary home it runs
  // on are undone.
  testing::ScopedTempHome home_;
  testing::ScopedEnv env_;
  fs::path project_dir_;
  std::unique_ptr<testing::DevHostProcess> host_;
};

TEST_F(DevHostWithRuntime, ProjectNotesAndMemoryLandBesideTheOpenProjectAndSigtermEndsTheRuntime) {
  const Json read = invoke("read_settings_project_memory");
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["value"]["projectName"], "Shot");
  const std::string root = read["value"]["projectRoot"];
  // Finding the folder at position 0 means that the root begins with it.
  EXPECT_EQ(root.rfind(project_dir_.string(), 0), 0u) << root;
  EXPECT_EQ(read["value"]["text"], "");

  // The root and path come from the read answer, and the expected text is the empty text that was
  // just read.
  const Json written = invoke("write_settings_project_memory", {{"projectRoot", root},
                                                                 {"projectName", "Shot"},
                                                                 {"projectPath", read["value"]["projectPath"]},
                                                                 {"expected", ""},
                                                                 {"text", "# Shot notes\n"}});
  ASSERT_EQ(written["ok"], true) << written.dump();
  EXPECT_TRUE(fs::exists(fs::path(root) / "KIV.md"));

  const Json sources = invoke("system_prompt_sources");
  ASSERT_EQ(sources["ok"], true) << sources.dump();
  EXPECT_EQ(sources["value"]["project"], "# Shot notes\n");

  const Json remembered =
      invoke("remember_memory", {{"accountId", "acct-1"}, {"text", "Prefers warm grades."}, {"scope", "project"}});
  // The first ok is the bridge's and the second is the command's own, so both have to be checked.
  ASSERT_EQ(remembered["ok"], true) << remembered.dump();
  ASSERT_EQ(remembered["value"]["ok"], true) << remembered.dump();
  // Joins the contents of all regular files under the root, so the test does not depend on which
  // file holds the memory.
  std::ostringstream all;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) all << std::ifstream(entry.path()).rdbuf();
  }
  EXPECT_NE(all.str().find("Prefers warm grades."), std::string::npos);

  const auto pids = runtime_pids();
  // Without a recorded start the last loop would check nothing, and without a live runtime it
  // would prove nothing.
  ASSERT_FALSE(pids.empty());
  EXPECT_TRUE(testing::process_alive(pids.back()));
  // Returns once the host has been reaped, so the runtimes must be gone by the time the host has
  // exited; there is no grace period.
  host_->stop(SIGTERM);
  for (const long pid : pids) EXPECT_FALSE(testing::process_alive(pid)) << pid;
}

}  // namespace
}  // namespace kiv
