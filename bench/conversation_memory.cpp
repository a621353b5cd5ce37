// Resident memory of the development host after one and after ten loads of a 3 MB
// conversation through its bridge, as the page loads it.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/process/child_process.hpp"

namespace {

using Json = nlohmann::json;

constexpr int kLoads = 10;

double resident_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  throw std::runtime_error("no VmRSS");
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// About 3 MB of small structured events, the shape of a long chat.
Json large_events() {
  Json events = Json::array();
  for (int i = 0; i < 3600; ++i) {
    Json parts = Json::array();
    for (int j = 0; j < 20; ++j) parts.push_back({{"kind", "text"}, {"text", "word " + std::to_string(j)}, {"at", j}});
    events.push_back({{"type", "message"}, {"id", "e" + std::to_string(i)}, {"parts", std::move(parts)}});
  }
  return events;
}

void LoadLargeConversation(benchmark::State& state) {
  char pattern[] = "/tmp/kiv-bench-memory-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  const std::filesystem::path home = pattern;
  kiv::ChildSpec spec;
  spec.program = KIV_DEV_HOST_PATH;
  spec.env = {{"HOME", home.string()},
              {"XDG_DATA_HOME", (home / "data").string()},
              {"XDG_CONFIG_HOME", (home / "config").string()},
              {"XDG_CACHE_HOME", (home / "cache").string()},
              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  spec.stdin_mode = kiv::ChildStream::Null;
  spec.stderr_mode = kiv::ChildStream::Inherit;
  auto host = kiv::ChildProcess::spawn(spec);
  if (!host) throw std::runtime_error(host.error());
  auto out = (*host)->take_stdout();
  std::istringstream banner(read_line(out.get()));
  std::string tag, origin, token;
  banner >> tag >> origin >> token;
  httplib::Client client("127.0.0.1", std::stoi(origin.substr(origin.rfind(':') + 1)));
  client.set_read_timeout(300, 0);
  const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
  const auto call = [&](const Json& body) {
    auto res = client.Post("/__kiv/invoke", headers, body.dump(), "application/json");
    if (!res || res->status != 200 || res->body.find(R"("ok":true)") == std::string::npos) {
      throw std::runtime_error("call failed: " + body.value("cmd", ""));
    }
  };
  const Json events = large_events();
  const Json meta = {{"id", "long"}, {"title", "Long"}, {"updatedAt", "2026-01-01T00:00:00Z"}};
  call({{"cmd", "save_conversation"},
        {"args", {{"account", nullptr}, {"id", "long"}, {"revision", 0}, {"meta", meta}, {"keep", 0}, {"events", events}}}});
  const Json load = {{"cmd", "load_conversation"}, {"args", {{"account", nullptr}, {"id", "long"}}}};

  double after_one = 0;
  double after_ten = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= kLoads; ++i) {
      call(load);
      if (i == 1) after_one = resident_mb((*host)->pid());
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / kLoads);
    after_ten = resident_mb((*host)->pid());
  }
  state.counters["conversation_MB"] = static_cast<double>(events.dump().size()) / 1e6;
  state.counters["rss_after_1_load_MB"] = after_one;
  state.counters["rss_after_10_loads_MB"] = after_ten;
  std::printf("resident memory of the dev host after 1 load of a %.1f MB conversation: %.0f MB, after %d loads: %.0f MB\n",
              static_cast<double>(events.dump().size()) / 1e6, after_one, kLoads, after_ten);
  (*host)->kill_tree();
  std::filesystem::remove_all(home);
}

BENCHMARK(LoadLargeConversation)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
