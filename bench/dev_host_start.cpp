// Start-up of the development host against a bare cpp-httplib server, started in turn so
// both see the same machine: the time from exec to the first line on standard output (the
// line that says where each listens), and the resident memory and threads of each once it
// has answered a request and sat idle for a second.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child_process.hpp"
#include "support/bench_dev_host.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Starts the development host and a bare server as child processes and compares their start-up
// time, idle memory and threads. start spawns a program, times it to its first output line and
// takes the port from that line; both benchmarks build on it, and idle_figures also sends a
// request before it measures. A Started owns its process, and the benchmarks kill and wait for it
// once its figures are taken. The starts share one home folder, which main removes at the end.
struct Started {
  std::unique_ptr<kiv::ChildProcess> process;
  double first_line_ms = 0;
  int port = 0;
};

// A home of its own for the development host, kept across its starts (as a user's is).
const std::filesystem::path& bench_home() {
  static const std::filesystem::path home = [] {
    char pattern[] = "/tmp/kiv-bench-start-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    return std::filesystem::path(pattern);
  }();
  return home;
}

Started start(const char* program) {
  kiv::ChildSpec spec;
  spec.program = program;
  const auto& home = bench_home();
  spec.env = {{"HOME", home.string()},
              {"XDG_DATA_HOME", (home / "data").string()},
              {"XDG_CONFIG_HOME", (home / "config").string()},
              {"XDG_CACHE_HOME", (home / "cache").string()},
              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  // Standard output is not set to Null like the others, because the first line is read from it.
  spec.stdin_mode = kiv::ChildStream::Null;
  spec.stderr_mode = kiv::ChildStream::Null;
  const auto began = Clock::now();
  auto child = kiv::ChildProcess::spawn(spec);
  if (!child) throw std::runtime_error(child.error());
  auto out = (*child)->take_stdout();
  std::string line;
  char c = 0;
  while (read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  // The clock stops right after the newline, before the line is parsed. Reading byte by byte
  // returns as soon as the newline arrives instead of waiting to fill a buffer.
  Started started{std::move(*child), std::chrono::duration<double, std::milli>(Clock::now() - began).count(), 0};
  const auto port_at = line.find("127.0.0.1:");
  // A program that ends without printing leaves an empty line and fails here.
  if (port_at == std::string::npos) throw std::runtime_error(std::string(program) + " printed no address: " + line);
  started.port = std::stoi(line.substr(port_at + 10));
  return started;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  // An even count takes the upper of the two middle values: 20 samples give index 10, the 11th
  // smallest. The list must not be empty.
  return values[values.size() / 2];
}

int thread_count(pid_t pid) {
  int count = 0;
  // Linux keeps one entry here for each thread of the process.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    ++count;
  }
  return count;
}

void ExecToFirstLine(benchmark::State& state) {
  std::vector<double> host_ms;
  std::vector<double> bare_ms;
  for (auto _ : state) {
    auto host = start(KIV_DEV_HOST_PATH);
    host.process->kill_tree();
    host.process->wait();
    auto bare = start(KIV_BARE_SERVER_PATH);
    bare.process->kill_tree();
    bare.process->wait();
    host_ms.push_back(host.first_line_ms);
    bare_ms.push_back(bare.first_line_ms);
  }
  state.counters["dev_host_ms"] = median(host_ms);
  state.counters["bare_ms"] = median(bare_ms);
  state.counters["ratio"] = median(host_ms) / median(bare_ms);
}
// The library's own time covers both starts, the kills and the waits; the figures to compare are
// the counters.
BENCHMARK(ExecToFirstLine)->Iterations(20)->Unit(benchmark::kMillisecond);

struct Idle {
  double rss_mb = 0;
  int threads = 0;
};

Idle idle_figures(const char* program) {
  auto started = start(program);
  httplib::Client client("127.0.0.1", started.port);
  // Any reply will do, as its status is not checked.
  if (!client.Get("/")) throw std::runtime_error(std::string(program) + " did not answer");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Both figures come from the live process, so they are read before the kill.
  const Idle idle{kiv::bench::process_memory_mb(started.process->pid(), "VmRSS"), thread_count(started.process->pid())};
  started.process->kill_tree();
  started.process->wait();
  return idle;
}

void IdleMemory(benchmark::State& state) {
  Idle host;
  Idle bare;
  for (auto _ : state) {
    host = idle_figures(KIV_DEV_HOST_PATH);
    bare = idle_figures(KIV_BARE_SERVER_PATH);
  }
  state.counters["dev_host_rss_mb"] = host.rss_mb;
  state.counters["bare_rss_mb"] = bare.rss_mb;
  state.counters["ratio"] = host.rss_mb / bare.rss_mb;
  state.counters["dev_host_threads"] = host.threads;
  state.counters["bare_threads"] = bare.threads;
}
BENCHMARK(IdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_home());
  return 0;
}
