// view_frames' image work on a 24-megapixel JPEG sent at 768 pixels (decode, triangle
// scaling, JPEG quality 82) against ImageMagick's convert doing the same, started as a
// program. Prints the mean time of each and the ratio ours / ImageMagick.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/path_policy.hpp"
#include "tools/view_frames.hpp"

namespace {

namespace fs = std::filesystem;

// The first call makes the folder and its 6000x4000 source picture, and later calls return the
// same path. Both benchmarks call it before they take their start time, so making the picture is
// never timed. The process id in the name keeps runs at the same moment apart.
const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path made = fs::temp_directory_path() / ("kiv-bench-view-" + std::to_string(::getpid()));
    fs::create_directories(made);
    const std::string command = "convert -size 6000x4000 -seed 5 plasma:fractal -quality 90 '" +
                                (made / "source.jpg").string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    return made;
  }();
  return dir;
}

// Mean seconds of one iteration, empty until the benchmark has run; a filter on the command line
// can leave either one empty.
std::optional<double> ours_seconds;
std::optional<double> magick_seconds;

// Call it after the loop, with a start taken just before it: 2 s over 5 iterations gives 0.4 s.
double mean_of(benchmark::State& state, const std::chrono::steady_clock::time_point begin) {
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / static_cast<double>(state.iterations());
}

void ViewFramesLow(benchmark::State& state) {
  const auto roots = kiv::resolve_workspace_folder({folder()}, {}, folder());
  if (!roots) std::abort();
  // The inner braces make one frame object, the pair around it the list holding it.
  const kiv::Json arguments{{"frames", {{{"image", "source.jpg"}}}}};
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(kiv::view_frames_tool(*roots, arguments));
  ours_seconds = mean_of(state, begin);
}

void ImageMagickConvert(benchmark::State& state) {
  // 768x768 is a box that keeps the proportions, so 6000x4000 becomes 768x512. Each iteration
  // overwrites the same output file.
  const std::string command = "convert '" + (folder() / "source.jpg").string() +
                              "' -filter Triangle -resize 768x768 -quality 82 '" + (folder() / "magick.jpg").string() +
                              "' > /dev/null 2>&1";
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) std::abort();
  }
  magick_seconds = mean_of(state, begin);
}

BENCHMARK(ViewFramesLow)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ImageMagickConvert)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The ratio needs both means; below 1 means ours took less time.
  if (ours_seconds && magick_seconds) {
    std::printf("view_frames, 24-megapixel JPEG to 768: ours %.1f ms, ImageMagick convert %.1f ms (ours/convert = %.2f)\n",
                *ours_seconds * 1000, *magick_seconds * 1000, *ours_seconds / *magick_seconds);
  }
  // Removes the source and convert's output together.
  fs::remove_all(folder());
  return 0;
}
