// Memory of the desktop program against a minimal WebKitGTK window on about:blank: the
// proportional set size (PSS) of each program's whole process tree (window, web process,
// network process and any helper) ten seconds after its start, on a virtual display.
// Without a display the benchmark runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process/child_process.hpp"

namespace {

namespace fs = std::filesystem;

// One iteration starts the minimal window and then the desktop program, each in a fresh temporary
// home, and adds up the memory of its process tree from /proc. settled_tree_pss carries one run
// from spawn to clean-up; tree_pss finds the descendants through the parent links and groups their
// PSS by command name. The first program is killed and waited for before the second starts. main
// needs a display before any benchmark runs, so without one it replaces itself with xvfb-run.
constexpr auto kSettle = std::chrono::seconds(10);

// The parent of every process now running.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only names made wholly of digits are processes; this also keeps std::stoi below from
    // throwing on entries such as "meminfo".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then left out.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may hold spaces or parentheses itself, so the
    // fields are read after the last one: "42 (a) b) S 7" gives state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2) parent_of[std::stoi(name)] = parent;
  }
  return parent_of;
}

std::string command_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

double pss_mb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    // The colon keeps "Pss_Anon:" and its like out. The value is in kB: "Pss:  2048 kB" gives 2.0.
    // A file that cannot be read counts as 0.
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0;
}

// PSS of `root` and all its descendants, by command name.
std::map<std::string, double> tree_pss(pid_t root) {
  const auto parent_of = parents();
  // The list is both result and work queue, walked by index because push_back may move its
  // storage. With root 1 and the parents 2:1, 3:2, 4:1 it grows to 1, 2, 4, 3.
  std::vector<pid_t> tree{root};
  for (std::size_t at = 0; at < tree.size(); ++at) {
    for (const auto& [pid, parent] : parent_of) {
      if (parent == tree[at]) tree.push_back(pid);
    }
  }
  std::map<std::string, double> by_name;
  for (const pid_t pid : tree) by_name[command_name(pid)] += pss_mb(pid);
  return by_name;
}

double settled_tree_pss(const char* program, const char* label) {
  char pattern[] = "/tmp/kiv-bench-desktop-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  const fs::path home = pattern;
  kiv::ChildSpec spec;
  spec.program = program;
  spec.env = {{"HOME", home.string()},
              {"XDG_DATA_HOME", (home / "data").string()},
              {"XDG_CONFIG_HOME", (home / "config").string()},
              {"XDG_CACHE_HOME", (home / "cache").string()},
              {"LANG", "en_US.UTF-8"},
              {"NO_AT_BRIDGE", "1"}};
  spec.stdin_mode = kiv::ChildStream::Null;
  spec.stdout_mode = kiv::ChildStream::Null;
  spec.stderr_mode = kiv::ChildStream::Null;
  auto child = kiv::ChildProcess::spawn(spec);
  if (!child) throw std::runtime_error(child.error());
  std::this_thread::sleep_for(kSettle);
  // A program that ended early would give a figure for a tree that is no longer there, so this is
  // an error.
  if ((*child)->try_wait()) throw std::runtime_error(std::string(program) + " ended before it was measured");
  const auto by_name = tree_pss((*child)->pid());
  (*child)->kill_tree();
  (*child)->wait();
  // A helper of the program may still be removing its own files as it ends.
  std::error_code ignored;
  fs::remove_all(home, ignored);
  double total = 0;
  std::printf("%s:", label);
  for (const auto& [name, mb] : by_name) {
    std::printf(" %s %.1f MB;", name.c_str(), mb);
    total += mb;
  }
  std::printf(" total %.1f MB\n", total);
  return total;
}

void DesktopTreePss(benchmark::State& state) {
  double desktop = 0;
  double minimal = 0;
  for (auto _ : state) {
    minimal = settled_tree_pss(KIV_MINIMAL_WINDOW_PATH, "minimal window");
    desktop = settled_tree_pss(KIV_DESKTOP_PATH, "desktop");
  }
  state.counters["desktop_pss_mb"] = desktop;
  state.counters["minimal_pss_mb"] = minimal;
  state.counters["ratio"] = desktop / minimal;
}
BENCHMARK(DesktopTreePss)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    // "bench --x" becomes "xvfb-run -a bench --x". execvp needs the closing null and returns only
    // on failure.
    std::vector<char*> again{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
    for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
    again.push_back(nullptr);
    execvp("xvfb-run", again.data());
    std::perror("xvfb-run");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
