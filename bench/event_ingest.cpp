// Ingestion speed of a streamed Kiv-Server reply, in bytes per second: many small events,
// and one large block that arrives in 1 KiB pieces. The rate of the large block must not
// fall as the block grows (each byte is looked at once, not once per piece).
#include <benchmark/benchmark.h>

#include <string>

#include "backend/response_event_ingest.hpp"

namespace {

constexpr std::size_t kPieceBytes = 1024;

void feed_in_pieces(kiv::ResponseEventIngest& ingest, const std::string& stream) {
  for (std::size_t at = 0; at < stream.size(); at += kPieceBytes) {
    if (!ingest.feed(std::string_view(stream).substr(at, kPieceBytes))) throw std::runtime_error("feed failed");
  }
}

void SmallEvents(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < 20000; ++i) {
    stream += "event: response.output_text.delta\ndata: {\"delta\":\"word " + std::to_string(i) + "\",\"sequence\":" +
              std::to_string(i) + "}\n\n";
  }
  for (auto _ : state) {
    kiv::ResponseEventIngest ingest(nullptr);
    feed_in_pieces(ingest, stream);
    benchmark::DoNotOptimize(ingest.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(SmallEvents)->Unit(benchmark::kMillisecond);

// One block of the given size (up to the 16 MiB the stream accepts), in 1 KiB pieces.
void OneLargeBlock(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string prefix = "data: \"";
  std::string stream = prefix + std::string(size - prefix.size() - 3, 'x') + "\"\n\n";
  for (auto _ : state) {
    kiv::ResponseEventIngest ingest(nullptr);
    feed_in_pieces(ingest, stream);
    benchmark::DoNotOptimize(ingest.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(OneLargeBlock)->RangeMultiplier(4)->Range(1 << 16, 16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
