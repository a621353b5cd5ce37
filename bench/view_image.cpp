// view_image of the console program on a 4032×3024 photo, against the system's
// vipsthumbnail making the same 768-pixel thumbnail on one thread. Both run as whole
// processes through the same shell line; the figure is the ratio of their mean times.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/process/bounded_process.hpp"

namespace {

constexpr std::size_t kCaptureBytes = 4096;
constexpr auto kRunLimit = std::chrono::minutes(2);

struct Fixture {
  std::filesystem::path folder;
  std::filesystem::path photo;
  std::filesystem::path request;
  std::filesystem::path thumbnail;
};

// Runs one shell line and answers how long it took; any failure ends the benchmark.
std::chrono::nanoseconds run_line(const std::string& line) {
  auto result = kiv::run_bounded_process({"/bin/sh", {"-c", line}}, kRunLimit, nullptr, kCaptureBytes, kCaptureBytes);
  if (!result || result->exit_code != 0) {
    throw std::runtime_error("failed: " + line + "\n" + (result ? result->stderr_capture.head : result.error()));
  }
  return result->elapsed;
}

std::optional<Fixture> made_fixture;

const Fixture& fixture() {
  if (made_fixture) return *made_fixture;
  char pattern[] = "/tmp/kiv-bench-view-image-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  const std::filesystem::path folder = pattern;
  made_fixture = Fixture{folder, folder / "photo.jpg", folder / "request.json", folder / "thumbnail.jpg"};
  // A fractal plasma has the fine detail of a photo, so decoding costs what a photo's does.
  run_line("convert -size 4032x3024 plasma:fractal -quality 90 '" + made_fixture->photo.string() + "'");
  std::ofstream(made_fixture->request) << R"({"tool":"view_image","args":{"path":")" << made_fixture->photo.string()
                                       << R"("},"appDataDir":")" << folder.string() << R"("})";
  return *made_fixture;
}

double mean_seconds(benchmark::State& state, const std::string& line) {
  double total = 0;
  for (auto _ : state) {
    const double seconds = std::chrono::duration<double>(run_line(line)).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  return total / static_cast<double>(state.iterations());
}

double view_image_seconds = 0;
double vipsthumbnail_seconds = 0;

void ViewImageTool(benchmark::State& state) {
  const Fixture& f = fixture();
  view_image_seconds =
      mean_seconds(state, "exec '" KIV_TOOLS_CLI_PATH "' < '" + f.request.string() + "' > /dev/null");
}

void Vipsthumbnail(benchmark::State& state) {
  const Fixture& f = fixture();
  vipsthumbnail_seconds = mean_seconds(
      state, "VIPS_CONCURRENCY=1 exec vipsthumbnail '" + f.photo.string() + "' --size 768 -o '" + f.thumbnail.string() + "'");
}

BENCHMARK(ViewImageTool)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Vipsthumbnail)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (view_image_seconds > 0 && vipsthumbnail_seconds > 0) {
    std::printf("view_image on a 4032x3024 JPEG: %.0f ms, vipsthumbnail (VIPS_CONCURRENCY=1): %.0f ms, ratio %.2f\n",
                view_image_seconds * 1000, vipsthumbnail_seconds * 1000, view_image_seconds / vipsthumbnail_seconds);
  }
  if (made_fixture) std::filesystem::remove_all(made_fixture->folder);
  return 0;
}
