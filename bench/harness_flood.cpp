// Events per second from the sidecar to the page: the fake sidecar floods message events
// through the event reader, the host state's admission and the emission to a shell that
// only counts them, with this process pinned to one CPU. Figures: events_per_second (wall
// clock; target at least 200,000) and events_per_cpu_second (this process's CPU time, which
// other load on the machine does not change).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/sidecar/install.hpp"
#include "harness/command_writer.hpp"
#include "harness/sidecar_process.hpp"
#include "harness/sidecar_supervisor.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kFloodEvents = 100'000;

// Counts the events that reach the page and wakes the benchmark at the end of a flood.
class CountingShell : public kiv::ShellPort {
 public:
  void emit_to_all_pages(const std::string&, const std::string& payload) override {
    events_.fetch_add(1, std::memory_order_relaxed);
    if (payload.find("\"flood.done\"") != std::string::npos) {
      std::lock_guard lock(mutex_);
      ++floods_;
      done_.notify_all();
    }
  }
  void show_main_window() override {}
  std::expected<void, std::string> show_quick_window() override { return {}; }
  void request_restart() override {}

  void wait_for_floods(int count) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return floods_ >= count; });
  }
  std::uint64_t events() const { return events_.load(); }

 private:
  std::atomic<std::uint64_t> events_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  int floods_ = 0;
};

// A temporary home and resource tree whose sidecar is the shared fake in flood mode.
struct FloodRig {
  FloodRig() {
    char pattern[] = "/tmp/kiv-bench-XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directories(root / "home");
    fs::create_directories(root / "runtime/src/runtime");
    std::ofstream(root / "runtime/src/runtime/main.js") << "// stub runtime\n";
    kiv::testing::install_fake_sidecar(root / "app/resources");
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
    setenv("KIV_AE_MCP_SERVER_ROOT", (root / "runtime").c_str(), 1);
    setenv("KIV_FAKE_SIDECAR_MODE", "flood", 1);
    setenv("KIV_FAKE_SIDECAR_FLOOD", std::to_string(kFloodEvents).c_str(), 1);
    unsetenv("KIV_FAKE_SIDECAR_RECORD");
    unsetenv("KIV_NODE_PATH");
  }
  ~FloodRig() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Pins every thread of this process (not the sidecar, which produces the events) to CPU 0.
void pin_this_process_to_one_cpu() {
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  CPU_SET(0, &one_cpu);
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    sched_setaffinity(std::stoi(task.path().filename().string()), sizeof one_cpu, &one_cpu);
  }
}

void BM_HarnessFlood(benchmark::State& state) {
  FloodRig rig;
  auto shell = std::make_shared<CountingShell>();
  kiv::AppHandle app(rig.root / "app", shell, 2);
  kiv::register_harness_state(app);
  const auto supervisor = kiv::harness_state(app);
  auto work = asio::make_work_guard(app.io_context());
  std::thread io([&] { app.io_context().run(); });
  const auto warm = asio::co_spawn(app.executor(), kiv::start_harness_sidecar(app, std::nullopt), asio::use_future).get();
  if (!warm) {
    state.SkipWithError(warm.error().c_str());
  } else {
    pin_this_process_to_one_cpu();
    int floods = 0;
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
      const std::string session = "bench" + std::to_string(floods);
      const auto sent = kiv::send_harness_command(
          *supervisor, kiv::Json{{"type", "session.start"}, {"config", {{"sessionId", session}}}});
      if (!sent) {
        state.SkipWithError(sent.error().c_str());
        break;
      }
      shell->wait_for_floods(++floods);
    }
    const double events = static_cast<double>(kFloodEvents) * floods;
    state.counters["events_per_second"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    state.counters["events_per_cpu_second"] = events / (process_cpu_seconds() - cpu_before);
  }
  kiv::shutdown_harness_sidecar(*supervisor);
  work.reset();
  app.io_context().stop();
  io.join();
}

BENCHMARK(BM_HarnessFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
