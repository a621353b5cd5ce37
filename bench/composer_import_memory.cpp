// Peak memory of the development host while the composer imports one 25 MiB file through
// its bridge, as the page sends it: the file's bytes as a JSON array of numbers. The figure
// is the host's peak growth over its resident memory before the call, per byte of the file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "support/bench_dev_host.hpp"

namespace {

using kiv::bench::process_memory_mb;

constexpr std::size_t kFileBytes = std::size_t{25} << 20;

// The call's text for a file of incompressible bytes (about 3.6 characters per byte).
std::string import_call() {
  std::mt19937 random(7);
  std::string text = R"({"cmd":"import_composer_attachments","args":{"attachments":[{"id":"bench","name":"clip.mp4",)"
                     R"("mimeType":"video/mp4","size":)" +
                     std::to_string(kFileBytes) + R"(,"bytes":[)";
  text.reserve(kFileBytes * 4);
  for (std::size_t i = 0; i < kFileBytes; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(random() & 0xFF);
  }
  return text + "]}]}}";
}

void ImportOneLargeFile(benchmark::State& state) {
  const kiv::bench::BenchDevHost host(KIV_DEV_HOST_PATH);
  const std::string call = import_call();
  double before = 0;
  double peak = 0;
  for (auto _ : state) {
    before = process_memory_mb(host.pid(), "VmRSS");
    const auto started = std::chrono::steady_clock::now();
    host.call(call, "import_composer_attachments");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    peak = process_memory_mb(host.pid(), "VmHWM");
  }
  const double file_mb = static_cast<double>(kFileBytes) / (1024.0 * 1024.0);
  const double ratio = (peak - before) / file_mb;
  state.counters["call_text_MB"] = static_cast<double>(call.size()) / (1024.0 * 1024.0);
  state.counters["peak_growth_per_file_byte"] = ratio;
  std::printf("dev host peak memory for one %.0f MiB import (%.0f MiB of call text): %.0f MiB over its %.0f MiB before, "
              "%.2f times the file (goal: under 4)\n",
              file_mb, static_cast<double>(call.size()) / (1024.0 * 1024.0), peak - before, before, ratio);
}

BENCHMARK(ImportOneLargeFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
