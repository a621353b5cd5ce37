// Merge time of two edited 1 MiB memory files (40,000 lines, a third blank, 1,000 edits each
// against a shared base) with the page's own three-way line merge, beside npm node-diff3 on
// the same texts. The merge is page code, so the figures come from a Node script that runs
// both (memory_line_merge.mjs) and prints them as one JSON line.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace {

nlohmann::json run_merge_script() {
  const std::string command = std::string("'") + KIV_NODE_PATH + "' '" + KIV_MERGE_SCRIPT + "' '" + KIV_WEB_DIR + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) output += buffer.data();
  if (pclose(pipe.release()) != 0) throw std::runtime_error("the merge script failed: " + output);
  return nlohmann::json::parse(output);
}

void MergeTwoEditedMemoryFiles(benchmark::State& state) {
  nlohmann::json figures;
  for (auto _ : state) {
    figures = run_merge_script();
    state.SetIterationTime(figures["ownMs"].get<double>() / 1000.0);
  }
  const double own = figures["ownMs"].get<double>();
  state.counters["own_ms"] = own;
  std::printf("merge of two %.2f MiB memory files (%d lines, 1,000 edits each): own line merge %.1f ms",
              figures["bytes"].get<double>() / (1024.0 * 1024.0), figures["lines"].get<int>(), own);
  if (figures["nodeDiff3Ms"].is_null()) {
    std::printf(", node-diff3 did not finish within %.0f s\n", figures["budgetMs"].get<double>() / 1000.0);
  } else {
    const double other = figures["nodeDiff3Ms"].get<double>();
    state.counters["node_diff3_ms"] = other;
    std::printf(", node-diff3 %.1f ms\n", other);
  }
}

BENCHMARK(MergeTwoEditedMemoryFiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
