#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "devhost/dev_host_process.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

// Resident memory of a process in KiB, from /proc/<pid>/status.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A conversation of about 1.5 MB of small structured events, as a long chat stores them.
Json large_events() {
  Json events = Json::array();
  for (int i = 0; i < 1200; ++i) {
    Json parts = Json::array();
    for (int j = 0; j < 20; ++j) parts.push_back({{"kind", "text"}, {"text", "word " + std::to_string(j)}, {"at", j}});
    events.push_back({{"type", "message"}, {"id", "e" + std::to_string(i)}, {"parts", std::move(parts)}});
  }
  return events;
}

// Loading the same large conversation again and again must not grow the host: the memory
// of each answer comes back before the next.
TEST(DevHostMemory, RepeatedLoadsOfALargeConversationStayFlat) {
  testing::ScopedTempHome home;
  // Under the sanitizers, their allocator would otherwise hold freed memory back in its
  // quarantine; this option means nothing to a build without them.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::optional<std::string> saved = inherited ? std::optional<std::string>(inherited) : std::nullopt;
  setenv("ASAN_OPTIONS", (saved ? *saved + ":" : std::string()).append("quarantine_size_mb=0").c_str(), 1);
  testing::DevHostProcess host;
  saved ? setenv("ASAN_OPTIONS", saved->c_str(), 1) : unsetenv("ASAN_OPTIONS");
  host.read_banner();

  httplib::Client client("127.0.0.1", host.port);
  client.set_read_timeout(120, 0);
  const httplib::Headers headers = {{"Authorization", "Bearer " + host.token}};
  const auto call = [&](const Json& body) {
    auto res = client.Post("/__kiv/invoke", headers, body.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200);
    return res ? Json::parse(res->body) : Json();
  };
  const Json meta = {{"id", "long"}, {"title", "Long"}, {"updatedAt", "2026-01-01T00:00:00Z"}};
  const Json events = large_events();
  ASSERT_GT(events.dump().size(), 1'000'000u);
  ASSERT_EQ(call({{"cmd", "save_conversation"},
                  {"args", {{"account", nullptr}, {"id", "long"}, {"revision", 0}, {"meta", meta}, {"keep", 0}, {"events", events}}}})
                .value("ok", false),
            true);

  const Json load = {{"cmd", "load_conversation"}, {"args", {{"account", nullptr}, {"id", "long"}}}};
  ASSERT_EQ(call(load)["value"]["events"], events);
  const long after_first = resident_kib(host.pid());
  for (int i = 1; i < 10; ++i) ASSERT_EQ(call(load).value("ok", false), true);
  const long after_tenth = resident_kib(host.pid());
  ASSERT_GT(after_first, 0);
  EXPECT_LE(after_tenth, after_first * 3 / 2) << "resident KiB after one load " << after_first << ", after ten "
                                              << after_tenth;
}

}  // namespace
}  // namespace kiv
