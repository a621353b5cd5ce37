// A 256-pixel thumbnail of a 4000x3000 JPEG: our decode, box filter and PNG encode against
// vipsthumbnail and ImageMagick's -thumbnail (both started as programs, as a user would).
// Prints the mean time of each and the ratios to ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "media/image_thumbnail.hpp"

namespace {

namespace fs = std::filesystem;

// Times our thumbnail code in this process and two command-line tools on the same generated JPEG,
// then prints the means and ratios. The source image and the tools' output files live in one
// folder named after the process id, made at first use and removed by main. timed stores each mean
// in mean_seconds, which main reads after the run.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    fs::path made = fs::temp_directory_path() / ("kiv-bench-thumbnail-" + std::to_string(::getpid()));
    fs::create_directories(made);
    return made;
  }();
  return dir;
}

const fs::path& source_jpeg() {
  static const fs::path path = [] {
    const fs::path made = work_dir() / "source.jpg";
    // The fixed seed asks for the same picture on each run, and the quotes keep the path whole in
    // the shell.
    const std::string command = "convert -size 4000x3000 -seed 3 plasma:fractal -quality 90 '" + made.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    return made;
  }();
  return path;
}

std::map<std::string, double>& mean_seconds() {
  static std::map<std::string, double> means;
  return means;
}

template <class Work>
void timed(benchmark::State& state, const std::string& name, Work work) {
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) work();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
  // The mean covers the whole loop: 1.5 s over 5 iterations gives 0.3 s.
  mean_seconds()[name] = spent.count() / static_cast<double>(state.iterations());
}

void run_program(const std::string& command) {
  // A failing tool aborts the program, since a quick failure would otherwise count as a fast
  // result. The time includes starting the shell and the tool.
  if (std::system((command + " > /dev/null 2>&1").c_str()) != 0) std::abort();
}

void Ours(benchmark::State& state) {
  // Fetched before timed, so that creating the image is not measured.
  const fs::path source = source_jpeg();
  timed(state, "ours", [&] { benchmark::DoNotOptimize(kiv::render_image_thumbnail(source, 256)); });
}

void Vipsthumbnail(benchmark::State& state) {
  const std::string command = "vipsthumbnail '" + source_jpeg().string() + "' -s 256 -o '" +
                              (work_dir() / "vips.png").string() + "'";
  timed(state, "vipsthumbnail", [&] { run_program(command); });
}

void ImageMagick(benchmark::State& state) {
  const std::string command = "convert '" + source_jpeg().string() + "' -thumbnail 256x256 '" +
                              (work_dir() / "magick.png").string() + "'";
  timed(state, "ImageMagick -thumbnail", [&] { run_program(command); });
}

BENCHMARK(Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Vipsthumbnail)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ImageMagick)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& means = mean_seconds();
  // Without our own figure, as under a filter, there is nothing to compare and nothing is printed.
  if (means.contains("ours")) {
    const double ours = means.at("ours");
    std::printf("256-pixel thumbnail of a 4000x3000 JPEG: ours %.1f ms", ours * 1000);
    for (const auto& [name, seconds] : means) {
      // Below 1 means ours is faster: 60 ms against 120 ms gives 0.50.
      if (name != "ours") std::printf("; %s %.1f ms (ours/%s = %.2f)", name.c_str(), seconds * 1000, name.c_str(), ours / seconds);
    }
    std::printf("\n");
  }
  fs::remove_all(work_dir());
  return 0;
}
