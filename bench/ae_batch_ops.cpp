// 100 set_property changes through the Kiv Runtime, its bridge and the After Effects
// emulator, as 100 calls against one batch_ops of 100: time per change each way. The
// runtime and the panel are Node and ExtendScript, so a Node script beside this program
// (ae_batch_ops.mjs) drives them through the MCP client and prints the figures.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace {

nlohmann::json run_batch_script() {
  const std::string command = std::string("'") + KIV_NODE_PATH + "' '" + KIV_BATCH_SCRIPT + "' '" + KIV_REPOSITORY_DIR + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) output += buffer.data();
  if (pclose(pipe.release()) != 0) throw std::runtime_error("the batch script failed: " + output);
  return nlohmann::json::parse(output);
}

void SetPropertyCallsAgainstOneBatch(benchmark::State& state) {
  nlohmann::json figures;
  for (auto _ : state) {
    figures = run_batch_script();
    state.SetIterationTime(figures["batchMs"].get<double>() / 1000.0);
  }
  const double changes = figures["changes"].get<double>();
  const double per_call = figures["callsMs"].get<double>() / changes;
  const double per_batched = figures["batchMs"].get<double>() / changes;
  state.counters["call_ms_per_change"] = per_call;
  state.counters["batch_ms_per_change"] = per_batched;
  std::printf("%.0f set_property changes through runtime, bridge and emulator: %.2f ms per change as separate calls, "
              "%.2f ms per change in one batch_ops (%.1fx)\n",
              changes, per_call, per_batched, per_call / per_batched);
}

BENCHMARK(SetPropertyCallsAgainstOneBatch)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
