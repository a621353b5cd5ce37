// The bytes a model reads back from the After Effects tools: seven tasks run through the
// MCP client against the Kiv Runtime, the shipped panel and the After Effects emulator
// (ae_answer_bytes.mjs beside this program), reported per task and per answer, with the
// size of tools/list and of one load_ae_tools answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "support/node_script.hpp"

namespace {

void AnswerBytesOfSevenTasks(benchmark::State& state) {
  nlohmann::json figures;
  for (auto _ : state) figures = kiv::bench::run_node_script(KIV_NODE_PATH, KIV_ANSWER_SCRIPT, KIV_REPOSITORY_DIR);
  for (const auto& task : figures["tasks"]) {
    const auto& answers = task["answers"];
    std::printf("%-40s %6lld bytes in %zu answers (largest %lld)\n", task["name"].get<std::string>().c_str(),
                task["bytes"].get<long long>(), answers.size(),
                [&] {
                  long long largest = 0;
                  for (const auto& answer : answers) largest = std::max(largest, answer["bytes"].get<long long>());
                  return largest;
                }());
  }
  std::printf("all seven tasks: %lld bytes; tools/list %lld bytes (_meta %lld); load_ae_tools of three tools %lld bytes\n",
              figures["totalBytes"].get<long long>(), figures["toolsListBytes"].get<long long>(),
              figures["toolsListMetaBytes"].get<long long>(), figures["loadThreeToolsBytes"].get<long long>());
  state.counters["task_bytes"] = figures["totalBytes"].get<double>();
  state.counters["tools_list_bytes"] = figures["toolsListBytes"].get<double>();
}

BENCHMARK(AnswerBytesOfSevenTasks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
