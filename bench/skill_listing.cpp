// list_local_skills over 2,000 installed Skill folders, 200 of them with a 100 KiB cover
// that the listing embeds as a data URL. Prints the mean time of one listing and the peak
// memory it adds to the process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/app_handle.hpp"
#include "files/app_services.hpp"
#include "skills/skill_listing.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kSkills = 2000;
constexpr int kWithCover = 200;
constexpr std::size_t kCoverBytes = 100 * 1024;

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A home of its own under the temporary folder, with the Skills in the user folder.
kiv::AppHandle& app() {
  // The process id keeps parallel runs apart. main builds the same path again to delete it, so the
  // two expressions must stay equal.
  static const fs::path home = fs::temp_directory_path() / ("kiv-bench-skills-" + std::to_string(::getpid()));
  static kiv::AppHandle handle = [] {
    // The folders and environment variables are set up before the handle is constructed, so
    // anything that reads HOME or the XDG variables from then on stays inside the temporary home.
    fs::create_directories(home / "resources" / "KivSkills");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    return kiv::AppHandle{home / "resources", nullptr, 2};
  }();
  return handle;
}

void install_skills() {
  if (auto started = kiv::init_kiv_files_state(app()); !started) std::abort();
  const fs::path user = kiv::kiv_user_skills_dir(app()).value();
  // The fixed seed gives the same cover bytes on every run.
  std::mt19937 random(7);
  std::string cover("\x89PNG\r\n\x1A\n", 8);
  while (cover.size() < kCoverBytes) cover.push_back(static_cast<char>(random()));
  for (int index = 0; index < kSkills; ++index) {
    const std::string name = "skill-" + std::to_string(index);
    std::string manifest = "---\nname: " + name + "\ndescription: Skill number " + std::to_string(index) +
                           "\n---\n# " + name + "\n```kiv\ndisplayName: Skill " + std::to_string(index) +
                           "\ncategory: motion\n";
    // The cover line must be added before the closing fence, which is written with the file below,
    // so that it lands inside the kiv block.
    if (index < kWithCover) {
      manifest += "cover: cover.png\n";
      write_bytes(user / name / "cover.png", cover);
    }
    write_bytes(user / name / "SKILL.md", manifest + "```\n");
  }
}

// The field is passed with its colon. For "VmRSS:   51200 kB" strtol skips the blanks, stops at
// the unit and gives 51200. A missing field gives 0.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + std::char_traits<char>::length(field), nullptr, 10);
  }
  return 0;
}

// The peak resident memory one listing adds: the high-water mark is reset first.
double listing_peak_mib() {
  // The temporary stream closes at the end of this statement, so the reset has reached the kernel
  // before the next line reads the baseline.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS:");
  benchmark::DoNotOptimize(kiv::list_local_skills(app()));
  return static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
}

double g_mean_ms = 0;

void ListLocalSkills(benchmark::State& state) {
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto listed = kiv::list_local_skills(app());
    // A failed or incomplete listing ends the program, so its shorter time cannot enter the mean.
    if (!listed || (*listed)["skills"].size() != kSkills) std::abort();
    benchmark::DoNotOptimize(listed);
  }
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - begin;
  g_mean_ms = spent.count() / static_cast<double>(state.iterations());
}

// A fixed count stops the library from making trial runs to choose one, so g_mean_ms comes from
// these five listings.
BENCHMARK(ListLocalSkills)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  install_skills();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Measured after the timed listings, so memory the process still holds from them is part of the
  // baseline and not of the added peak.
  const double peak = listing_peak_mib();
  std::printf("list_local_skills over %d Skill folders (%d with %zu KiB covers): %.1f ms per listing, "
              "peak memory added %.1f MiB\n",
              kSkills, kWithCover, kCoverBytes / 1024, g_mean_ms, peak);
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(fs::temp_directory_path() / ("kiv-bench-skills-" + std::to_string(::getpid())), ignored);
  return 0;
}
