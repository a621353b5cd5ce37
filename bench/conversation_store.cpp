// Appending 10 events to a stored conversation of 10, 1,000 and 10,000 events through the
// store API; the time should stay well under a millisecond and not grow with the size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "store/conversation_records.hpp"
#include "store/conversation_store.hpp"

namespace {

kiv::Json events_from(std::int64_t first, std::int64_t count) {
  kiv::Json events = kiv::Json::array();
  for (std::int64_t i = first; i < first + count; ++i) {
    events.push_back({{"type", "message"}, {"id", "e" + std::to_string(i)}, {"text", "a line of the conversation"}});
  }
  return events;
}

void AppendTenEvents(benchmark::State& state) {
  const std::int64_t stored = state.range(0);
  char pattern[] = "/tmp/kiv-bench-store-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  const std::filesystem::path folder = pattern;
  const auto database = folder / "conversations.sqlite";
  kiv::ConversationStore store;
  const kiv::Json account = nullptr;
  const kiv::Json meta = {{"id", "c"}, {"title", "Conversation"}, {"updatedAt", "2026-01-01T00:00:00Z"}};
  auto revision = kiv::write_conversation(store, database, account, "c", 0, meta, 0, events_from(0, stored));
  if (!revision) throw std::runtime_error(revision.error());
  // Each round keeps the stored events and writes ten after them, replacing the previous
  // round's ten, so the conversation keeps its size however many rounds run.
  const kiv::Json ten = events_from(stored, 10);
  for (auto _ : state) {
    revision = kiv::write_conversation(store, database, account, "c", *revision, meta,
                                       static_cast<std::uint64_t>(stored), ten);
    if (!revision) throw std::runtime_error(revision.error());
  }
  std::filesystem::remove_all(folder);
}

BENCHMARK(AppendTenEvents)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
