#pragma once

// A harness state of its own driving the shared fake sidecar as a real child: a temporary
// home, a resource tree whose sidecar script is the fake and whose Node is this
// machine's, a stub runtime, a shell that records the page's events, and supervision
// times scaled down.
#include <gtest/gtest.h>
#include <signal.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "fakes/sidecar/install.hpp"
#include "harness/command_writer.hpp"
#include "harness/sidecar_process.hpp"
#include "harness/sidecar_supervisor.hpp"
#include "platform/known_folders.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

using namespace std::chrono_literals;

// Records every event a page would receive.
class RecordingShell : public ShellPort {
 public:
  void emit_to_all_pages(const std::string& name, const std::string& payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({name, Json::parse(payload_json)});
    }
    changed_.notify_all();
  }
  void show_main_window() override {}
  std::expected<void, std::string> show_quick_window() override { return {}; }
  void request_restart() override {}

  // The payloads of the events of one name ("kiv-harness-event" by default).
  std::vector<Json> harness_events(std::string_view event_name = "kiv-harness-event") {
    std::lock_guard lock(mutex_);
    std::vector<Json> payloads;
    for (const auto& [name, payload] : events_) {
      if (name == event_name) payloads.push_back(payload);
    }
    return payloads;
  }
  // Waits until some harness event satisfies the test.
  bool wait_for_event(const std::function<bool(const Json&)>& test, std::chrono::milliseconds limit = 20s) {
    return wait_for_events(test, 1, limit);
  }
  // Waits until `count` harness events satisfy the test.
  bool wait_for_events(const std::function<bool(const Json&)>& test, std::size_t count,
                       std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t matching = 0;
      for (const auto& [name, payload] : events_) {
        if (name == "kiv-harness-event" && test(payload)) ++matching;
      }
      return matching >= count;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

inline bool wait_until(const std::function<bool()>& test, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!test()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

class SidecarTest : public ::testing::Test {
 protected:
  SidecarTest() {
    const auto root = dir_.path();
    std::filesystem::create_directories(root / "runtime/src/runtime");
    std::ofstream(root / "runtime/src/runtime/main.js") << "// stub runtime\n";
    env_.set("KIV_AE_MCP_SERVER_ROOT", (root / "runtime").string());
    env_.unset("KIV_AE_MCP_SERVER_DIR");
    env_.unset("KIV_NODE_PATH");
    env_.unset("KIV_PERF_BASELINE");
    env_.set("KIV_FAKE_SIDECAR_RECORD", record_path().string());
    set_mode("echo");
    install_fake_sidecar(resources() / "resources");

    register_harness_state(app_);
    supervisor_ = harness_state(app_);
    supervisor_->runs = &runs_;
    supervisor_->timing = {20ms, 20ms, 1200ms, 400ms, 5000ms};
    io_thread_ = std::thread([this] { app_.io_context().run(); });
  }

  ~SidecarTest() override {
    shutdown_harness_sidecar(*supervisor_);
    work_.reset();
    app_.io_context().stop();
    io_thread_.join();
    // As the program's own shut-down does: the worker pool ends here, not in whichever
    // thread happens to drop the last handle copy, possibly after the process began to exit.
    app_.release_executors();
  }

  std::filesystem::path resources() const { return dir_.path() / "app"; }
  std::filesystem::path script() const { return resources() / "resources/KivSidecar/dist/main.js"; }
  std::filesystem::path record_path() const { return dir_.path() / "record.jsonl"; }
  std::filesystem::path log_path() const { return *app_log_dir() / "harness-sidecar.log"; }

  void set_mode(const std::string& mode) { env_.set("KIV_FAKE_SIDECAR_MODE", mode); }

  // The body of harness_warmup, run as the page's call would run it.
  std::expected<void, std::string> warmup(std::optional<std::string> token = std::nullopt) {
    return asio::co_spawn(app_.executor(), start_harness_sidecar(app_, std::move(token)), asio::use_future).get();
  }

  std::expected<void, std::string> send(Json command) { return send_harness_command(*supervisor_, std::move(command)); }

  // Starts a session through the writer and waits for its session.ready on the page.
  void start_session(const std::string& id, Json config = Json::object()) {
    config["sessionId"] = id;
    ASSERT_TRUE(send(Json{{"type", "session.start"}, {"config", config}}).has_value());
    ASSERT_TRUE(shell_->wait_for_event([&](const Json& e) {
      return e.value("sessionId", "") == id && e.value("type", "") == "session.ready";
    }));
  }

  // The pid of the running child, 0 when none.
  pid_t child_pid() {
    std::lock_guard lock(supervisor_->process_mutex);
    return supervisor_->process && *supervisor_->process->alive ? static_cast<pid_t>(supervisor_->process->child->pid)
                                                                : 0;
  }

  // The log's entries without their time stamps.
  std::vector<std::string> log_entries() {
    std::vector<std::string> entries;
    for (auto& line : read_lines(log_path())) entries.push_back(line.substr(line.find("] ") + 2));
    return entries;
  }
  std::size_t count_entries(const std::function<bool(const std::string&)>& test) {
    std::size_t count = 0;
    for (const auto& entry : log_entries()) count += test(entry) ? 1 : 0;
    return count;
  }

  std::vector<Json> recorded_commands() {
    std::vector<Json> commands;
    for (const auto& line : read_lines(record_path())) commands.push_back(Json::parse(line));
    return commands;
  }

  HarnessSidecarStatus status() { return harness_status(*supervisor_); }

  ScopedTempHome home_;
  ScopedTempDir dir_;
  ScopedEnv env_;
  RunRegistry runs_;
  std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
  AppHandle app_{resources(), shell_, 2};
  std::shared_ptr<SidecarSupervisor> supervisor_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{app_.io_context().get_executor()};
  std::thread io_thread_;
};

}  // namespace kiv::testing
