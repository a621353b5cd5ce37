// The core's cost per runtime tool call: call_runtime_tool against a runtime that answers
// every request at once, beside a bare round trip of the same line over the same pipes
// to the same program. The difference is what the core adds (registration, readiness,
// request bookkeeping, the deadline race, answer mapping), in microseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/process/child_process.hpp"
#include "runtime/runtime_sidecar.hpp"
#include "runtime/runtime_tool_call.hpp"

namespace {

using namespace kiv;

const std::string kEchoScenario = "/tmp/kiv-bench-echo-scenario.json";

// Both benchmarks build their spec here, so they run the same program with the same arguments and
// environment. Each call rewrites the scenario file before the program that gets its path can
// start.
RuntimeLaunchSpec echo_runtime() {
  const std::string scenario = R"({"echo":true})";
  FILE* file = std::fopen(kEchoScenario.c_str(), "w");
  std::fwrite(scenario.data(), 1, scenario.size(), file);
  std::fclose(file);
  RuntimeLaunchSpec spec;
  spec.program = KIV_BENCH_NODE;
  spec.args = {KIV_BENCH_RAW_RUNTIME};
  spec.env = {{"KIV_FAKE_RUNTIME_SCENARIO", kEchoScenario}};
  spec.label = "raw";
  return spec;
}

void BM_RuntimeToolCallRoundTrip(benchmark::State& state) {
  asio::io_context io;
  // Keeps io.run() from returning while no call is pending; without it the runner thread could
  // finish before the first call is posted.
  auto guard = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  auto sidecar = new_runtime_sidecar([spec = echo_runtime(), executor = io.get_executor()] {
    return spawn_runtime_client(spec, executor);
  }, RuntimeSidecarConfig{}, io.get_executor());
  RunRegistry registry;
  auto call_once = [&] {
    RuntimeToolCall call;
    call.tool_name = "echo";
    call.arguments = Json{{"n", 1}};
    auto wrapped = [](asio::awaitable<Json> inner) -> asio::awaitable<std::optional<Json>> {
      co_return co_await std::move(inner);
    };
    return *asio::co_spawn(io, wrapped(call_runtime_tool(sidecar, std::move(call), registry)), asio::use_future).get();
  };
  // This call runs before timing starts, so one-time start-up work stays out of the figure. After
  // SkipWithError the loop below runs no iterations, but the shutdown steps still do.
  if (call_once()["ok"] != true) state.SkipWithError("the echo runtime did not answer");
  for (auto _ : state) benchmark::DoNotOptimize(call_once());
  shutdown_runtime_sidecar(*sidecar);
  guard.reset();
  // Must come before the join, which waits for io.run() to return. The join in turn must come
  // before io and the thread object are destroyed.
  io.stop();
  runner.join();
}
// The work happens on the runner thread and in another process, so this thread's CPU time would
// miss nearly all of it; wall time counts it.
BENCHMARK(BM_RuntimeToolCallRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BarePipeRoundTrip(benchmark::State& state) {
  const auto spec = echo_runtime();
  ChildSpec child_spec;
  child_spec.program = spec.program;
  child_spec.args = spec.args;
  child_spec.env = spec.env;
  child_spec.stderr_mode = ChildStream::Null;
  auto child = ChildProcess::spawn(child_spec);
  if (!child) {
    state.SkipWithError(child.error().c_str());
    return;
  }
  UniqueFd in = (*child)->take_stdin();
  UniqueFd out = (*child)->take_stdout();
  const std::string line =
      R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"n":1},"name":"echo"}})" "\n";
  // Only one request is in flight at a time, so the first newline read ends its answer. An answer
  // longer than the buffer just takes more reads, each overwriting the last, since the content is
  // not used.
  auto round_trip = [&] {
    char buffer[8192];
    if (::write(in.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    for (;;) {
      const ssize_t got = ::read(out.get(), buffer, sizeof buffer);
      if (got <= 0) return false;
      if (std::memchr(buffer, '\n', static_cast<std::size_t>(got)) != nullptr) return true;
    }
  };
  // The first answer waits for the program to start.
  if (!round_trip()) state.SkipWithError("the echo runtime did not answer");
  for (auto _ : state) {
    if (!round_trip()) break;
  }
  (*child)->kill_tree();
}
BENCHMARK(BM_BarePipeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
