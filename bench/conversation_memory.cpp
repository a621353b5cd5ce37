// Resident memory of the development host after one and after ten loads of a 3 MB
// conversation through its bridge, as the page loads it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "support/bench_dev_host.hpp"

namespace {

using Json = nlohmann::json;
using kiv::bench::process_memory_mb;

// Also the divisor of the reported time, so that time is the mean of one load.
constexpr int kLoads = 10;

void LoadLargeConversation(benchmark::State& state) {
  const kiv::bench::BenchDevHost host(KIV_DEV_HOST_PATH);
  const Json events = kiv::bench::long_chat_events();
  const Json meta = {{"id", "long"}, {"title", "Long"}, {"updatedAt", "2026-01-01T00:00:00Z"}};
  // Saved before the loop, so storing the conversation stays out of the timing, though whatever
  // memory the save leaves in the host counts in both readings. The load below finds it by the
  // same null account and id.
  host.call({{"cmd", "save_conversation"},
        {"args", {{"account", nullptr}, {"id", "long"}, {"revision", 0}, {"meta", meta}, {"keep", 0}, {"events", events}}}});
  const Json load = {{"cmd", "load_conversation"}, {"args", {{"account", nullptr}, {"id", "long"}}}};

  double after_one = 0;
  double after_ten = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= kLoads; ++i) {
      host.call(load);
      // Read inside the timed span, because the figure must be taken before the second load. It is
      // the first load of the host only while the benchmark runs a single iteration; a further one
      // would overwrite it with a later reading.
      if (i == 1) after_one = process_memory_mb(host.pid(), "VmRSS");
    }
    // Ten loads in 0.5 s are reported as 50 ms.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / kLoads);
    after_ten = process_memory_mb(host.pid(), "VmRSS");
  }
  state.counters["conversation_MB"] = static_cast<double>(events.dump().size()) / 1e6;
  state.counters["rss_after_1_load_MB"] = after_one;
  state.counters["rss_after_10_loads_MB"] = after_ten;
  std::printf("resident memory of the dev host after 1 load of a %.1f MB conversation: %.0f MB, after %d loads: %.0f MB\n",
              static_cast<double>(events.dump().size()) / 1e6, after_one, kLoads, after_ten);
}

BENCHMARK(LoadLargeConversation)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
