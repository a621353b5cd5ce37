// A 1920x1080 storyboard frame of three SVG layers (a filled backdrop, a field of shapes
// and paths, and text): our whole render (draw, composite, PNG encode, publish, read back)
// against rsvg-convert drawing the same three layers as one document into a PNG of the
// same size (started as a program, as a user would). Prints the median time of each and
// the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/storyboard_frame.hpp"
#include "runs/run_registry.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Created on first use and then shared. The process id is in the parent folder's name, so clean-up
// removes the parent, not just this folder.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    fs::path made = fs::temp_directory_path() / ("kiv-bench-frame-" + std::to_string(::getpid())) / ".kiv-files";
    fs::create_directories(made / "layers");
    return made;
  }();
  return dir;
}

std::string document(const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) + "\" height=\"" +
         std::to_string(kHeight) + "\">" + body + "</svg>\n";
}

// The three layer bodies, bottom first.
std::vector<std::string> layer_bodies() {
  std::string backdrop = "<rect width=\"1920\" height=\"1080\" fill=\"#20242c\"/>";
  // Twelve bands 90 pixels apart cover the 1080-pixel height; each is 45 high, so the plain
  // backdrop shows between them.
  for (int band = 0; band < 12; ++band) {
    backdrop += "<rect y=\"" + std::to_string(band * 90) + "\" width=\"1920\" height=\"45\" fill=\"#2c3440\" opacity=\"0.6\"/>";
  }
  std::string shapes;
  for (int row = 0; row < 12; ++row) {
    for (int column = 0; column < 20; ++column) {
      // Centres of a 20 by 12 grid of 96 by 90 cells; the last one is at 1872, 1035, still inside
      // the frame.
      const int x = column * 96 + 48;
      const int y = row * 90 + 45;
      // The radius runs from 14 to at most 37: row 3, column 10 gives 14 + 30 % 24 = 20. The green
      // part, 10 + column * 4, runs from 10 to 86, so it always has two digits and the colour
      // keeps its six.
      shapes += "<circle cx=\"" + std::to_string(x) + "\" cy=\"" + std::to_string(y) + "\" r=\"" +
                std::to_string(14 + (row * column) % 24) + "\" fill=\"#e0" + std::to_string(10 + column * 4) +
                "40\" fill-opacity=\"0.8\" stroke=\"#f0e0c0\" stroke-width=\"2\"/>";
    }
    shapes += "<path d=\"M0 " + std::to_string(row * 90) + " C480 " + std::to_string(row * 90 + 160) + " 1440 " +
              std::to_string(row * 90 - 160) + " 1920 " + std::to_string(row * 90 + 40) +
              "\" fill=\"none\" stroke=\"#60c0a0\" stroke-width=\"5\"/>";
  }
  std::string text;
  for (int line = 0; line < 14; ++line) {
    text += "<text x=\"60\" y=\"" + std::to_string(70 + line * 72) +
            "\" font-family=\"DejaVu Sans\" font-size=\"44\" fill=\"#ffffff\">Shot " + std::to_string(line + 1) +
            ": the camera pushes in as the light turns warm</text>";
  }
  return {backdrop, shapes, text};
}

struct Fixture {
  fs::path combined;
  kiv::Json arguments;
};

const Fixture& fixture() {
  static const Fixture made = [] {
    Fixture result;
    result.arguments = {{"outputPath", "frames/frame.png"}, {"width", kWidth}, {"height", kHeight},
                        {"layers", kiv::Json::array()}};
    std::string all;
    int index = 0;
    for (const auto& body : layer_bodies()) {
      // The name is relative to work_dir(), which is also the folder handed to the renderer, so
      // the same text serves for writing the file and as the layer's path.
      const std::string name = "layers/layer" + std::to_string(index++) + ".svg";
      std::ofstream(work_dir() / name) << document(body);
      result.arguments["layers"].push_back({{"path", name}});
      // SVG paints in document order, so joining the bodies bottom first stacks them as the
      // separate layers are stacked.
      all += body;
    }
    result.combined = work_dir() / "combined.svg";
    std::ofstream(result.combined) << document(all);
    return result;
  }();
  return made;
}

std::vector<double> ours_ms;
std::vector<double> reference_ms;

template <class Work>
double milliseconds_of(Work work) {
  const auto begin = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// Takes a copy, so sorting leaves the caller's order alone. Eleven values give index 5, the true
// middle; an even count gives the upper of the two middle values. No values give 0, which main
// takes as nothing to report.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Ours and rsvg-convert take turns, so a change in the machine's load reaches both alike.
void OursThenRsvgConvert(benchmark::State& state) {
  // Builds the layer files before the loop, so writing them is not timed.
  const Fixture& made = fixture();
  kiv::RunCancelFlag cancel;
  // The single quotes keep a temporary path with spaces in one piece for the shell.
  const std::string command = "rsvg-convert -w " + std::to_string(kWidth) + " -h " + std::to_string(kHeight) +
                              " -o '" + (work_dir() / "reference.png").string() + "' '" + made.combined.string() +
                              "' > /dev/null 2>&1";
  for (auto _ : state) {
    ours_ms.push_back(milliseconds_of([&] {
      auto result = kiv::render_storyboard_frame(work_dir(), made.arguments, cancel);
      if (!result) {
        std::fprintf(stderr, "render failed: %s\n", result.error().c_str());
        std::abort();
      }
      benchmark::DoNotOptimize(result);
    }));
    reference_ms.push_back(milliseconds_of([&] {
      // A missing or failing rsvg-convert gives a nonzero status and ends the program, so a quick
      // failure never counts as a fast render.
      if (std::system(command.c_str()) != 0) std::abort();
    }));
  }
}

// The time the library reports covers both renders of a turn together; the separate figures come
// from the two vectors.
BENCHMARK(OursThenRsvgConvert)->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double ours = median(ours_ms);
  const double reference = median(reference_ms);
  // Both medians stay 0 when a command-line filter leaves the benchmark out; the check then skips
  // the line and avoids dividing by zero.
  if (ours > 0 && reference > 0) {
    std::printf("1920x1080 frame of 3 SVG layers, median of %zu turns each: ours %.1f ms; rsvg-convert %.1f ms "
                "(ours/rsvg-convert = %.2f)\n",
                ours_ms.size(), ours, reference, ours / reference);
  }
  fs::remove_all(work_dir().parent_path());
  return 0;
}
