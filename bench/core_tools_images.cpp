// The core tools' image work against ImageMagick's convert doing the same, started as a
// program, each measured in this one run:
// - view_frames: a 24-megapixel JPEG sent at 768 pixels (decode, triangle scaling, JPEG
//   quality 82);
// - compose_image: a 1920x1080 frame of ten translucent PNG layers over a background
//   (decode, composite, 8-bit RGBA PNG encode, flush to the disk; ours also publishes by
//   rename and reads the file back).
// Prints the mean time of each and the ratio ours / ImageMagick.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "media/storyboard_frame.hpp"
#include "platform/path_policy.hpp"
#include "runs/run_registry.hpp"
#include "tools/view_frames.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kLayers = 10;

void run_or_abort(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The work folder: the view source at its top, the compose layers under .kiv-files.
const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path made = fs::temp_directory_path() / ("kiv-bench-images-" + std::to_string(::getpid()));
    fs::create_directories(made / ".kiv-files/layers");
    run_or_abort("convert -size 6000x4000 -seed 5 plasma:fractal -quality 90 " + quoted(made / "source.jpg"));
    for (int index = 0; index < kLayers; ++index) {
      // 960x540 8-bit pictures whose alpha falls off left to right, so every layer blends.
      run_or_abort("convert -size 960x540 -seed " + std::to_string(index + 1) +
                   " plasma:fractal \\( -size 540x960 gradient:white-gray30 -rotate 90 \\)"
                   " -alpha off -compose CopyOpacity -composite -depth 8 " +
                   quoted(made / ".kiv-files/layers" / ("layer" + std::to_string(index) + ".png")));
    }
    return made;
  }();
  return dir;
}

fs::path kiv_files() { return folder() / ".kiv-files"; }

int layer_x(int index) { return index * 96; }
int layer_y(int index) { return index * 54; }

std::map<std::string, double>& means() {
  static std::map<std::string, double> measured;
  return measured;
}

template <class Work>
void timed(benchmark::State& state, const std::string& name, Work work) {
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) work();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
  means()[name] = spent.count() / static_cast<double>(state.iterations());
}

void ViewFramesLow(benchmark::State& state) {
  const auto roots = kiv::resolve_workspace_folder({folder()}, {}, folder());
  if (!roots) std::abort();
  const kiv::Json arguments{{"frames", {{{"image", "source.jpg"}}}}};
  timed(state, "view ours", [&] { benchmark::DoNotOptimize(kiv::view_frames_tool(*roots, arguments)); });
}

void ViewImageMagick(benchmark::State& state) {
  const std::string command = "convert " + quoted(folder() / "source.jpg") +
                              " -filter Triangle -resize 768x768 -quality 82 " + quoted(folder() / "magick.jpg") +
                              " > /dev/null 2>&1";
  timed(state, "view convert", [&] { run_or_abort(command); });
}

void ComposeImage(benchmark::State& state) {
  kiv::Json arguments{{"outputPath", "frames/frame.png"}, {"width", 1920}, {"height", 1080},
                      {"background", "#202428"}, {"layers", kiv::Json::array()}};
  for (int index = 0; index < kLayers; ++index) {
    arguments["layers"].push_back(
        {{"path", "layers/layer" + std::to_string(index) + ".png"}, {"x", layer_x(index)}, {"y", layer_y(index)}});
  }
  kiv::RunCancelFlag cancel;
  timed(state, "compose ours", [&] {
    auto result = kiv::render_storyboard_frame(kiv_files(), arguments, cancel);
    if (!result) {
      std::fprintf(stderr, "compose failed: %s\n", result.error().c_str());
      std::abort();
    }
    benchmark::DoNotOptimize(result);
  });
}

void ComposeImageMagick(benchmark::State& state) {
  std::string command = "convert -size 1920x1080 'xc:#202428'";
  for (int index = 0; index < kLayers; ++index) {
    command += " " + quoted(kiv_files() / "layers" / ("layer" + std::to_string(index) + ".png")) + " -geometry +" +
               std::to_string(layer_x(index)) + "+" + std::to_string(layer_y(index)) + " -composite";
  }
  // The same output as ours, 8-bit RGBA, flushed to the disk as ours is before publication.
  const fs::path output = kiv_files() / "magick.png";
  command += " PNG32:" + quoted(output) + " > /dev/null 2>&1 && sync " + quoted(output);
  timed(state, "compose convert", [&] { run_or_abort(command); });
}

BENCHMARK(ViewFramesLow)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ViewImageMagick)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ComposeImage)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(ComposeImageMagick)->Unit(benchmark::kMillisecond)->Iterations(10);

void print_ratio(const char* what, const std::string& tool) {
  const double ours = means()[tool + " ours"];
  const double magick = means()[tool + " convert"];
  if (ours > 0 && magick > 0) {
    std::printf("%s: ours %.1f ms, ImageMagick convert %.1f ms (ours/convert = %.2f)\n", what, ours * 1000,
                magick * 1000, ours / magick);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratio("view_frames, 24-megapixel JPEG to 768", "view");
  print_ratio("compose_image, 1920x1080 from 10 PNG layers", "compose");
  fs::remove_all(folder());
  return 0;
}
