// One After Effects tool call's road, from the core through the Kiv Runtime, its bridge, the
// shipped panel and the After Effects emulator and back, taken apart hop by hop in one run:
//   runtime  call_runtime_tool for a tool the runtime answers itself (a health-only status):
//            the core's pipe, the MCP server and back, no panel;
//   bridge   one HTTP exchange with the runtime's bridge over a kept-alive connection (a
//            result for no job, refused): the floor of each trip to the panel and back;
//   road     set_property, and execute_raw_jsx with a one-line script, call by call;
//   batch    the same set_property changes as the operations of one batch_ops of 100, per
//            operation: the emulator's own work for each.
//   floor    the same four process hops (a line over pipes, a long poll and a report over
//            kept-alive loopback HTTP) between two Node processes that do no other work
//            (ae_tool_road_floor.mjs): what the road costs on this machine before any work.
// The road's share beyond the bridge and the emulator's work is what the hops between them
// add. Every figure is a median of its runs; the road also prints its 90th percentile.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <cstring>

#include "platform/process/child_process.hpp"
#include "runtime/runtime_sidecar.hpp"
#include "runtime/runtime_tool_call.hpp"

namespace {

using namespace kiv;
namespace fs = std::filesystem;

constexpr int kCalls = 200;
constexpr int kBatchOps = 100;
constexpr int kBatches = 5;

const fs::path kRepository = KIV_REPOSITORY_DIR;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double percentile_90(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() * 9 / 10];
}

template <class Work>
double milliseconds_of(Work work) {
  const auto begin = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// The real runtime and the emulated After Effects with the shipped panel, each a child
// process, sharing a bridge folder of their own.
class Road {
 public:
  Road() {
    char pattern[] = "/tmp/kiv-bench-road-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    dir_ = pattern;
    const fs::path user_data = dir_ / "user-data";
    fs::create_directories(user_data);
    bridge_dir_ = user_data / "Kiv/Dorvane_Bridge";

    ChildSpec emulator;
    emulator.program = KIV_BENCH_NODE;
    emulator.args = {(kRepository / "tests/fakes/ae/main.js").string(),
                     "--panel",
                     (kRepository / "resources/KivTools/ae-cep-extension").string(),
                     "--fixture",
                     (kRepository / "tests/fakes/ae/fixture.json").string(),
                     "--user-data",
                     user_data.string()};
    emulator.stdin_mode = ChildStream::Null;
    emulator.stdout_mode = ChildStream::Null;
    emulator.stderr_mode = ChildStream::Null;
    auto started = ChildProcess::spawn(emulator);
    if (!started) throw std::runtime_error(started.error());
    emulator_ = std::move(*started);

    runner_ = std::thread([this] { io_.run(); });
    RuntimeLaunchSpec spec;
    spec.program = KIV_BENCH_NODE;
    spec.args = {(kRepository / "resources/KivTools/ae-mcp-server/src/runtime/main.js").string()};
    spec.env = {{"KIV_AE_BRIDGE_DIR", bridge_dir_.string()}};
    spec.label = "runtime";
    sidecar_ = new_runtime_sidecar([spec, executor = io_.get_executor()] { return spawn_runtime_client(spec, executor); },
                                   RuntimeSidecarConfig{}, io_.get_executor());
  }

  ~Road() {
    shutdown_runtime_sidecar(*sidecar_);
    guard_.reset();
    io_.stop();
    runner_.join();
    emulator_->kill_tree();
    fs::remove_all(dir_);
  }

  Json call(const std::string& tool, Json arguments) {
    RuntimeToolCall call{.tool_name = tool, .arguments = std::move(arguments)};
    auto wrapped = [](asio::awaitable<Json> inner) -> asio::awaitable<std::optional<Json>> {
      co_return co_await std::move(inner);
    };
    return *asio::co_spawn(io_, wrapped(call_runtime_tool(sidecar_, std::move(call), registry_)), asio::use_future).get();
  }

  // The bridge record the runtime wrote: its port and token.
  std::pair<int, std::string> bridge() const {
    std::ifstream file(bridge_dir_ / "runtime-bridge.json");
    std::stringstream text;
    text << file.rdbuf();
    const Json record = Json::parse(text.str());
    return {record.at("port").get<int>(), record.at("token").get<std::string>()};
  }

 private:
  fs::path dir_;
  fs::path bridge_dir_;
  std::unique_ptr<ChildProcess> emulator_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::thread runner_;
  std::shared_ptr<RuntimeSidecar> sidecar_;
  RunRegistry registry_;
};

bool answered_ok(const Json& envelope) { return envelope.is_object() && envelope.value("ok", false); }

Json opacity_change(int value) {
  return {{"target",
           {{"comp", {{"name", "Main"}}},
            {"layer", {{"name", "Controls"}}},
            {"property", {{"matchNamePath", {"ADBE Transform Group", "ADBE Opacity"}}}}}},
          {"value", value % 101}};
}

const Json kOneLineScript = {{"script", "1 + 1"}};

// One line through the relay and its panel and back, timed like a call.
std::vector<double> floor_round_trips() {
  ChildSpec relay;
  relay.program = KIV_BENCH_NODE;
  relay.args = {KIV_ROAD_FLOOR_SCRIPT};
  relay.stderr_mode = ChildStream::Null;
  auto started = ChildProcess::spawn(relay);
  if (!started) throw std::runtime_error(started.error());
  std::unique_ptr<ChildProcess> child = std::move(*started);
  UniqueFd in = child->take_stdin();
  UniqueFd out = child->take_stdout();
  std::string pending;
  const auto read_line = [&] {
    char buffer[8192];
    for (;;) {
      if (const auto end = pending.find('\n'); end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
      }
      const ssize_t got = ::read(out.get(), buffer, sizeof buffer);
      if (got <= 0) throw std::runtime_error("the road's floor relay ended");
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  };
  if (read_line() != "ready") throw std::runtime_error("the road's floor relay did not start");
  const std::string line = Json{{"id", 1}, {"jsonrpc", "2.0"}, {"method", "tools/call"},
                                {"params", {{"name", "set_property"}, {"arguments", opacity_change(50)}}}}
                               .dump() +
                           "\n";
  std::vector<double> spent;
  for (int i = 0; i < kCalls + 20; ++i) {
    const double ms = milliseconds_of([&] {
      if (::write(in.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("cannot write to the road's floor relay");
      }
      if (read_line().size() + 1 != line.size()) throw std::runtime_error("the road's floor relay changed the line");
    });
    if (i >= 20) spent.push_back(ms);
  }
  in = UniqueFd();
  child->kill_tree();
  return spent;
}

struct Figures {
  double runtime_ms = 0;
  double bridge_ms = 0;
  std::vector<double> script_ms;
  std::vector<double> property_ms;
  double property_batched_ms = 0;
  std::vector<double> floor_ms;
};

Figures measure() {
  Figures figures;
  figures.floor_ms = floor_round_trips();
  Road road;
  // The panel connects once the runtime's bridge record is written; the first call waits
  // for it, and a few more warm up both sides.
  for (int i = 0; i < 20; ++i) {
    if (!answered_ok(road.call("execute_raw_jsx", kOneLineScript))) throw std::runtime_error("the panel did not run a script");
  }

  std::vector<double> runtime_ms;
  const Json health = {{"healthOnly", true}};
  for (int i = 0; i < kCalls; ++i) {
    runtime_ms.push_back(milliseconds_of([&] {
      if (!answered_ok(road.call("kiv_runtime_status", health))) throw std::runtime_error("no runtime status");
    }));
  }
  figures.runtime_ms = median(runtime_ms);

  const auto [port, token] = road.bridge();
  httplib::Client bridge("127.0.0.1", port);
  bridge.set_keep_alive(true);
  bridge.set_tcp_nodelay(true);
  const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
  const std::string no_job = R"({"jobId":"none","envelope":{"ok":true}})";
  std::vector<double> bridge_ms;
  for (int i = 0; i < kCalls + 20; ++i) {
    const double spent = milliseconds_of([&] {
      auto answer = bridge.Post("/v1/result", headers, no_job, "application/json");
      if (!answer || answer->status != 404) throw std::runtime_error("the bridge did not refuse a result for no job");
    });
    if (i >= 20) bridge_ms.push_back(spent);
  }
  figures.bridge_ms = median(bridge_ms);

  for (int i = 0; i < kCalls; ++i) {
    figures.script_ms.push_back(milliseconds_of([&] {
      if (!answered_ok(road.call("execute_raw_jsx", kOneLineScript))) throw std::runtime_error("a script failed");
    }));
  }
  for (int i = 0; i < kCalls; ++i) {
    figures.property_ms.push_back(milliseconds_of([&] {
      if (!answered_ok(road.call("set_property", opacity_change(i)))) throw std::runtime_error("set_property failed");
    }));
  }

  Json ops = Json::array();
  for (int i = 0; i < kBatchOps; ++i) ops.push_back({{"tool", "set_property"}, {"args", opacity_change(i + 1)}});
  std::vector<double> per_op;
  for (int round = 0; round < kBatches; ++round) {
    per_op.push_back(milliseconds_of([&] {
      const Json answer = road.call("batch_ops", {{"ops", ops}});
      if (!answered_ok(answer)) throw std::runtime_error("batch_ops failed: " + answer.dump().substr(0, 400));
    }) / kBatchOps);
  }
  figures.property_batched_ms = median(per_op);
  return figures;
}

void OneToolCallHopByHop(benchmark::State& state) {
  Figures figures;
  for (auto _ : state) {
    // Caught here, so the runtime and the emulator are ended on the way out.
    try {
      figures = measure();
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      return;
    }
    state.SetIterationTime(median(figures.property_ms) / 1000.0);
  }
  const double road = median(figures.property_ms);
  const double aim = 2 * figures.property_batched_ms + figures.bridge_ms;
  state.counters["set_property_ms"] = road;
  state.counters["script_ms"] = median(figures.script_ms);
  state.counters["runtime_ms"] = figures.runtime_ms;
  state.counters["bridge_ms"] = figures.bridge_ms;
  state.counters["batched_ms"] = figures.property_batched_ms;
  state.counters["floor_ms"] = median(figures.floor_ms);
  std::printf("set_property: %.3f ms a call (p90 %.3f), %.3f ms an operation of batch_ops; "
              "aim 2 x batch + bridge = %.3f ms (call/aim = %.2f)\n",
              road, percentile_90(figures.property_ms), figures.property_batched_ms, aim, road / aim);
  std::printf("one-line script: %.3f ms a call (p90 %.3f)\n", median(figures.script_ms), percentile_90(figures.script_ms));
  std::printf("the road's floor (its four process hops, no work): %.3f ms (p90 %.3f); floor + emulator's work = %.3f ms "
              "(call/that = %.2f)\n",
              median(figures.floor_ms), percentile_90(figures.floor_ms), median(figures.floor_ms) + figures.property_batched_ms,
              road / (median(figures.floor_ms) + figures.property_batched_ms));
  std::printf("hops of a set_property call: core-runtime-core %.3f ms, one bridge exchange %.3f ms, emulator's work "
              "%.3f ms, the rest (the panel's turns and its trips beyond the floor) %.3f ms\n",
              figures.runtime_ms, figures.bridge_ms, figures.property_batched_ms,
              road - figures.runtime_ms - figures.bridge_ms - figures.property_batched_ms);
}

BENCHMARK(OneToolCallHopByHop)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
