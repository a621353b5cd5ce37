// The page in Chromium, each figure beside its peer from the same run: opening and
// scrolling a 2,000-event thread against a 50-event one, the sign-in screen's interactive
// time with and without Brotli offered, and the start bundle's size. Playwright drives the
// browser, so a Node script beside this program (page_performance.mjs) measures and prints
// the figures.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace {

using Json = nlohmann::json;

// Runs a Node script that measures the page, then turns its JSON figures into counters and a
// printed report. run_page_script passes the program paths through the shell, picks the one marked
// line out of the script's output and parses it. PageInChromium reads the figures from the parsed
// object, and print_thread prints the same set for the long and the short thread.
Json run_page_script() {
  const std::string command = std::string("KIV_DEV_HOST_BIN='") + KIV_DEV_HOST_PATH + "' KIV_FAKE_SERVER_BIN='" +
                              KIV_FAKE_SERVER_PATH + "' '" + KIV_NODE_PATH + "' '" +
                              KIV_PAGE_SCRIPT + "' '" + KIV_WEB_DIR + "'";
  // The deleter closes the pipe if an exception leaves this function early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  const std::string prefix = "KIV_PAGE_FIGURES ";
  std::string output;
  std::string figures;
  std::array<char, 65536> buffer{};
  // The prefix is tested on each read, so the figures line has to fit in one: at most 65,535
  // characters with its newline.
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
    const std::string line = buffer.data();
    output += line;
    if (line.starts_with(prefix)) figures = line.substr(prefix.size());
  }
  // release hands the pipe over, so it is closed once and the exit status can be checked. The
  // collected output goes into the error to show what the script said.
  if (pclose(pipe.release()) != 0 || figures.empty()) throw std::runtime_error("the page script failed: " + output);
  return Json::parse(figures);
}

void print_thread(const char* name, const Json& thread) {
  // Reading a const object with [] does not add a missing key, so the script must supply each
  // field used here.
  const Json& frames = thread["frames"];
  std::printf("  %s: open %.0f ms, %d elements, JS heap %.1f MB; scroll to top: %d frames, median %.1f ms, p95 %.1f ms, max %.1f ms\n",
              name, thread["openMs"].get<double>(), thread["elements"].get<int>(), thread["heapMb"].get<double>(),
              frames["count"].get<int>(), frames["medianMs"].get<double>(), frames["p95Ms"].get<double>(),
              frames["maxMs"].get<double>());
}

void PageInChromium(benchmark::State& state) {
  Json figures;
  for (auto _ : state) {
    figures = run_page_script();
    // SetIterationTime takes seconds, so 250 ms is passed as 0.25. The reported time is thus the
    // opening of the long thread, not the run of the script.
    state.SetIterationTime(figures["thread"]["long"]["openMs"].get<double>() / 1000.0);
  }
  // These refer into figures, which must stay unchanged while they are used.
  const Json& thread = figures["thread"];
  const Json& sign_in = figures["signIn"];
  const Json& bundle = figures["startBundle"];
  state.counters["open_2000_ms"] = thread["long"]["openMs"].get<double>();
  state.counters["scroll_p95_ms"] = thread["long"]["frames"]["p95Ms"].get<double>();
  state.counters["sign_in_ms"] = sign_in["offeredMs"].get<double>();
  std::printf("Thread of 2,000 events (500 turns) against 50 events:\n");
  print_thread("2,000 events", thread["long"]);
  print_thread("50 events   ", thread["short"]);
  std::printf("  ratios: open %.2fx, elements %.2fx, scroll frame median %.2fx\n", figures["openRatio"].get<double>(),
              figures["elementsRatio"].get<double>(), figures["frameMedianRatio"].get<double>());
  std::printf("Sign-in screen interactive (median of cold loads): %.0f ms with Brotli offered (%s), %.0f ms without (%s): %.2fx\n",
              sign_in["offeredMs"].get<double>(), sign_in["encodings"]["offered"].dump().c_str(),
              sign_in["noBrotliMs"].get<double>(), sign_in["encodings"]["noBrotli"].dump().c_str(),
              sign_in["ratio"].get<double>());
  std::printf("Start bundle: %d files (%d scripts), %.1f KiB raw, %.1f KiB gzip\n", bundle["files"].get<int>(),
              bundle["scripts"].get<int>(), bundle["rawKiB"].get<double>(), bundle["gzipKiB"].get<double>());
}

// One iteration is one full run of the script, which already gives medians of its own.
BENCHMARK(PageInChromium)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
