/*
 * Runs a fake runtime as a Node child process, steered by a scenario file and observed through a
 * record file. Both files live in the FakeRuntime's temporary folder, and their paths reach the
 * child through its environment. The client side runs on the shared AsyncRuntime, so a test thread
 * can block while its coroutines go on.
 */
#include "fake_runtime.hpp"

#include "runtime/mcp_wire.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

namespace kiv::testing {

AsyncRuntime::AsyncRuntime() : guard_(io_.get_executor()) {
  // The work guard is built before these threads start; without it run() would return as soon as
  // io_ had nothing queued.
  for (int i = 0; i < 2; ++i) std::thread([this] { io_.run(); }).detach();
}

AsyncRuntime& AsyncRuntime::shared() {
  static auto* runtime = new AsyncRuntime();
  return *runtime;
}

FakeRuntime::FakeRuntime(const std::string& kind, const Json& scenario)
    : kind_(kind), scenario_(dir_.path() / "scenario.json"), record_(dir_.path() / "record.txt") {
  write_scenario(scenario);
}

std::filesystem::path FakeRuntime::root() const { return std::filesystem::path(KIV_TEST_FAKE_RUNTIME_DIR) / kind_; }

RuntimeLaunchSpec FakeRuntime::launch_spec() const {
  RuntimeLaunchSpec spec;
  spec.program = KIV_TEST_NODE;
  spec.args = {(root() / "src" / "runtime" / "main.js").string()};
  spec.env = {{"KIV_FAKE_RUNTIME_SCENARIO", scenario_.string()}, {"KIV_FAKE_RUNTIME_RECORD", record_.string()}};
  spec.label = root().string();
  spec.working_dir = root();
  return spec;
}

void FakeRuntime::write_scenario(const Json& scenario) const {
  // The rename puts the finished file in place in one step, so a child opening the scenario
  // meanwhile does not read half of it.
  const auto temporary = scenario_.string() + ".new";
  std::ofstream(temporary) << scenario.dump();
  std::filesystem::rename(temporary, scenario_);
}

std::string FakeRuntime::received_bytes() const {
  std::ifstream in(record_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Json> FakeRuntime::records() const {
  std::vector<Json> records;
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) records.push_back(Json::parse(line));
  }
  return records;
}

std::vector<Json> FakeRuntime::wait_for_records(const std::string& event, std::size_t count, int limit_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    std::vector<Json> found;
    for (auto& record : records()) {
      if (record.value("event", "") == event) found.push_back(record);
    }
    // At the deadline this returns what there is, perhaps fewer than `count`, so callers check the
    // size.
    if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::shared_ptr<RuntimeSidecar> fake_runtime_sidecar(const FakeRuntime& fake, RuntimeSidecarConfig config) {
  auto& async = AsyncRuntime::shared();
  // The launcher copies the spec, but the files it names stay in the fake's folder: the fake must
  // outlive the launches.
  return new_runtime_sidecar([spec = fake.launch_spec(), executor = async.executor()] {
    return spawn_runtime_client(spec, executor);
  }, std::move(config), async.executor());
}

bool wedge_runtime_input(AsyncRuntime& async, McpClient& client) {
  // Taken from the client's own counter, so the id cannot collide with its other requests.
  const std::uint64_t id = client.next_id.fetch_add(1);
  Json params{{"arguments", {{"text", std::string(10u * 1024u * 1024u + 1024u, 'x')}}}, {"name", "any_tool"}};
  return async.run(send_runtime_request(client, "tools/call", id, std::move(params))).has_value();
}

}  // namespace kiv::testing
