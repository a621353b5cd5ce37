#pragma once

// The fake Kiv Runtimes of tests/fakes/runtime, started as real child processes, and an
// asynchronous runtime with its own threads for the client code under test.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/coroutine_spawn.hpp"
#include "base/json.hpp"
#include "runtime/launch_spec.hpp"
#include "runtime/runtime_sidecar.hpp"
#include "support/process_probe.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

// An io_context run by two threads. Like the program's, it lives as long as the process:
// the runtime's reader threads may still finish a wake-up on it after a test is over.
class AsyncRuntime {
 public:
  static AsyncRuntime& shared();
  AsyncRuntime();
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::io_context& io() { return io_; }

  // Runs a coroutine on the runtime and waits for its value.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(inner); };
    return std::move(*kiv::spawn_coroutine(io_.get_executor(), wrapped(std::move(task)), asio::use_future).get());
  }
  void run(asio::awaitable<void> task) { kiv::spawn_coroutine(io_.get_executor(), std::move(task), asio::use_future).get(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// One fake runtime: its server root ("raw" or "sdk"), its scenario and what it records.
class FakeRuntime {
 public:
  FakeRuntime(const std::string& kind, const Json& scenario);

  std::filesystem::path root() const;
  // node <root>/src/runtime/main.js with the scenario and record files in its environment.
  RuntimeLaunchSpec launch_spec() const;
  void write_scenario(const Json& scenario) const;
  // The raw bytes the raw fake received.
  std::string received_bytes() const;
  // The JSON records of the sdk fake.
  std::vector<Json> records() const;
  // Waits up to `limit_ms` for a record with this "event".
  std::vector<Json> wait_for_records(const std::string& event, std::size_t count, int limit_ms = 5000) const;

  const std::filesystem::path& scenario_path() const { return scenario_; }
  const std::filesystem::path& record_path() const { return record_; }

 private:
  std::string kind_;
  ScopedTempDir dir_;
  std::filesystem::path scenario_;
  std::filesystem::path record_;
};

// A runtime handle whose launcher starts the fake on the shared asynchronous runtime.
std::shared_ptr<RuntimeSidecar> fake_runtime_sidecar(const FakeRuntime& fake, RuntimeSidecarConfig config);

// Leaves a runtime built on the MCP SDK deaf: its line reader gives up on a line past
// 10 MiB and reads nothing after it (the fake stays alive so with "keepAlive"). The line goes straight to the wire, below the tool
// call's own bound, as only a fault elsewhere could send it. True once it is written.
bool wedge_runtime_input(AsyncRuntime& async, McpClient& client);

}  // namespace kiv::testing
