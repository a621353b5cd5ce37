// What the development host's answers cost a browser that accepts Brotli, each against
// the same request without it or against a static server: the page's start script,
// a small command round trip and a 3 MB load_conversation answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "support/bench_dev_host.hpp"

namespace {

using Json = nlohmann::json;

// Times requests to one shared development host with and without a browser's Accept-Encoding
// header, and one script against a static server in this process. Each benchmark hands its request
// to timed, which reports manual time and stores the mean in means_ms. After the run, main pairs
// those means by name and prints the ratios. The host, the script path and the stored conversation
// are each prepared once, at first use.
constexpr const char* kBrowserEncodings = "gzip, deflate, br, zstd";

// Started at the first call and shared by the benchmarks, so the start-up cost is paid once and
// what load_call saves stays there for later requests.
kiv::bench::BenchDevHost& host() {
  static kiv::bench::BenchDevHost instance(KIV_DEV_HOST_PATH);
  return instance;
}

// Keep-alive lets repeated requests reuse one connection, so connecting does not weigh on each
// sample. TCP_NODELAY keeps small requests from waiting to be merged with later data.
httplib::Client client(int port) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  cli.set_read_timeout(300, 0);
  return cli;
}

// The largest script the page starts with: the entry document's script or one it imports.
const std::string& script_path() {
  static const std::string path = [] {
    auto cli = client(host().port());
    const auto document = cli.Get("/index.html");
    std::smatch entry;
    // Both src="/assets/a.js" and src="./assets/a.js" give "/assets/a.js"; the optional dot stays
    // outside the captured group.
    if (!document || !std::regex_search(document->body, entry, std::regex(R"re(src="\.?(/[^"]+\.js)")re"))) {
      throw std::runtime_error("no start script in the entry document");
    }
    std::string largest = entry[1];
    // Imports are matched only in the "./name.js" form, which is relative to the script's own
    // folder: "/assets/index.js" gives "/assets/", so "./b.js" becomes "/assets/b.js".
    const auto folder = largest.substr(0, largest.rfind('/') + 1);
    const auto script = cli.Get(largest);
    if (!script) throw std::runtime_error("no entry script");
    std::size_t largest_size = script->body.size();
    const std::regex import(R"re("\./([^"]+\.js)")re");
    for (auto it = std::sregex_iterator(script->body.begin(), script->body.end(), import); it != std::sregex_iterator(); ++it) {
      const std::string imported = folder + (*it)[1].str();
      const auto res = cli.Get(imported);
      // The match is textual, so a hit need not be a file the host serves; one that fails is
      // passed over. On equal sizes the earlier script stays.
      if (res && res->status == 200 && res->body.size() > largest_size) {
        largest = imported;
        largest_size = res->body.size();
      }
    }
    return largest;
  }();
  return path;
}

// Filled by timed and read by print_ratio once the benchmarks have run.
std::map<std::string, double> means_ms;

// Runs one request per iteration and keeps its mean time under the benchmark's name.
template <class Request>
void timed(benchmark::State& state, const std::string& key, Request request) {
  double total = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    request();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  // The library may call a benchmark several times while it looks for enough iterations; each call
  // overwrites the key, so the last one stands. A total of 0.5 s over 100 iterations gives 5 ms.
  means_ms[key] = total * 1000 / static_cast<double>(state.iterations());
}

void expect_ok(const httplib::Result& res, const char* what) {
  // An empty result means that no response arrived, so it is tested before the status is read.
  if (!res || res->status != 200) throw std::runtime_error(std::string("request failed: ") + what);
}

void StartScriptFromDevHost(benchmark::State& state) {
  auto cli = client(host().port());
  timed(state, "StartScriptFromDevHost", [&] { expect_ok(cli.Get(script_path(), {{"Accept-Encoding", kBrowserEncodings}}), "script"); });
}

// A static server: the same script's bytes, sent as they are.
void StartScriptFromStaticServer(benchmark::State& state) {
  auto cli = client(host().port());
  // "identity" asks for the uncompressed script, so the static server has the plain bytes to send
  // whatever encodings its client offers.
  const auto plain = cli.Get(script_path(), {{"Accept-Encoding", "identity"}});
  expect_ok(plain, "plain script");
  const std::string bytes = plain->body;
  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.Get(".*", [&bytes](const httplib::Request&, httplib::Response& res) {
    // The provider writes straight from the string captured by reference, so no request copies the
    // script first. The string must outlive the serving thread, which is joined before this
    // function returns.
    res.set_content_provider(bytes.size(), "text/javascript", [&bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      return sink.write(bytes.data() + offset, length);
    });
  });
  // Binding comes before the thread starts, so the port is already known here; the wait below
  // holds back the first request until the server runs.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  auto peer = client(port);
  timed(state, "StartScriptFromStaticServer", [&] { expect_ok(peer.Get(script_path(), {{"Accept-Encoding", kBrowserEncodings}}), "static script"); });
  // stop makes listen_after_bind return, which lets the join finish; destroying a thread that is
  // still joinable would end the program.
  server.stop();
  serving.join();
}

void call(httplib::Client& cli, const std::string& body, const char* accept_encoding) {
  httplib::Headers headers = {{"Authorization", "Bearer " + host().token()}};
  // Null leaves the header out of this list, which is how the benchmarks without encodings make
  // their request.
  if (accept_encoding != nullptr) headers.emplace("Accept-Encoding", accept_encoding);
  const auto res = cli.Post("/__kiv/invoke", headers, body, "application/json");
  expect_ok(res, "call");
  // The status alone does not show that the command succeeded, so the body must also say so; a
  // refusal ends the run instead of being timed.
  if (res->body.find(R"("ok":true)") == std::string::npos) throw std::runtime_error("call refused: " + body);
}

const std::string kSmallCall = R"({"cmd":"set_ui_locale","args":{"locale":"en"}})";

void SmallCallAcceptingBrotli(benchmark::State& state) {
  auto cli = client(host().port());
  timed(state, "SmallCallAcceptingBrotli", [&] { call(cli, kSmallCall, kBrowserEncodings); });
}

void SmallCallWithoutEncodings(benchmark::State& state) {
  auto cli = client(host().port());
  timed(state, "SmallCallWithoutEncodings", [&] { call(cli, kSmallCall, nullptr); });
}

// The load of a long chat's 3 MB of events, stored once.
const std::string& load_call() {
  // The save happens only while this body is first built. The callers fetch the body before they
  // enter timed, so neither the save nor the building of the events is measured.
  static const std::string body = [] {
    const Json events = kiv::bench::long_chat_events();
    const Json meta = {{"id", "long"}, {"title", "Long"}, {"updatedAt", "2026-01-01T00:00:00Z"}};
    host().call({{"cmd", "save_conversation"},
                 {"args", {{"account", nullptr}, {"id", "long"}, {"revision", 0}, {"meta", meta}, {"keep", 0}, {"events", events}}}});
    return Json{{"cmd", "load_conversation"}, {"args", {{"account", nullptr}, {"id", "long"}}}}.dump();
  }();
  return body;
}

void LargeAnswerAcceptingBrotli(benchmark::State& state) {
  auto cli = client(host().port());
  const std::string& body = load_call();
  timed(state, "LargeAnswerAcceptingBrotli", [&] { call(cli, body, kBrowserEncodings); });
}

void LargeAnswerWithoutEncodings(benchmark::State& state) {
  auto cli = client(host().port());
  const std::string& body = load_call();
  timed(state, "LargeAnswerWithoutEncodings", [&] { call(cli, body, nullptr); });
}

// With manual time the library counts the seconds given to SetIterationTime, and repeats each
// benchmark until about one second of them has gathered.
BENCHMARK(StartScriptFromDevHost)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(StartScriptFromStaticServer)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(SmallCallAcceptingBrotli)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(SmallCallWithoutEncodings)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(LargeAnswerAcceptingBrotli)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(LargeAnswerWithoutEncodings)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void print_ratio(const char* what, const std::string& ours, const std::string& peer) {
  const auto a = means_ms.find(ours);
  const auto b = means_ms.find(peer);
  // A benchmark left out by a command-line filter has no mean, so its pair prints nothing.
  // Otherwise 3 ms against 2 ms prints 1.50: above 1, the first is slower.
  if (a == means_ms.end() || b == means_ms.end()) return;
  std::printf("%s: %.3f ms, against %.3f ms: ratio %.2f\n", what, a->second, b->second, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The last two arguments must match the keys given to timed exactly; a misspelt key drops the
  // line without an error.
  print_ratio("start script accepting Brotli, against a static server", "StartScriptFromDevHost",
              "StartScriptFromStaticServer");
  print_ratio("small call accepting Brotli, against none", "SmallCallAcceptingBrotli",
              "SmallCallWithoutEncodings");
  print_ratio("3 MB answer accepting Brotli, against none", "LargeAnswerAcceptingBrotli",
              "LargeAnswerWithoutEncodings");
  return 0;
}
