// sync_craft_candidates against the loopback backend: batches of 50 in file order, the
// one-by-one resend after a lasting refusal, stops that leave records pending, and two
// runs at once sending nothing twice.
#include <gtest/gtest.h>

#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "support/run_to_completion.hpp"
#include "tools/craft_store.hpp"
#include "tools/craft_upload.hpp"
#include "tools_fixture.hpp"

namespace kiv {
namespace {

using testing::FakeBackend;
using testing::RecordedRequest;
using testing::ScriptedReply;

// Accepts every candidate sent, except those whose userDoing names a refused status.
ScriptedReply acknowledge(const RecordedRequest& request, int batch_status, int single_status) {
  // A request of two or more candidates gets batch_status as a whole. A single candidate skips
  // that check and is judged by its own text, so one script can answer both the batch and the
  // one-by-one resend.
  const Json candidates = Json::parse(request.body)["candidates"];
  if (candidates.size() > 1 && batch_status != 200) return {batch_status, R"({"error":"no"})"};
  Json accepted = Json::array();
  for (const auto& candidate : candidates) {
    if (candidate.is_object() && candidate.value("userDoing", "") == "refused" && single_status != 200) {
      return {single_status, R"({"error":"no"})"};
    }
    // Ids are echoed as they came in, so what the reply accepts depends only on the request.
    if (candidate.is_object()) accepted.push_back(candidate["id"]);
  }
  return {200, Json{{"acceptedIds", accepted}}.dump()};
}

// Fixture that records candidates for account u1, syncs them against the fake backend and reads
// the file back. Tests judge a run both by the requests the server saw and by the marks left on
// the stored records.
class CraftUpload : public testing::ToolsApp {
 protected:
  BackendCommandConfig config(std::optional<std::string> token = "token") const {
    return BackendCommandConfig{std::nullopt, server.base_url(), std::move(token), std::nullopt, "install-1", "m"};
  }
  void add(int count, const std::string& doing = "doing") {
    for (int i = 0; i < count; ++i) {
      // The default text gets the running number, while any other text is stored as given so that
      // acknowledge can match "refused" exactly. add(1), add(1, "refused"), add(1) stores
      // "doing0", "refused", "doing2".
      const Json arguments{{"userDoing", doing == "doing" ? doing + std::to_string(recorded) : doing},
                           {"kivDid", "did " + std::to_string(recorded)},
                           {"userExpects", "e"}};
      // The count moves on after the arguments are built, so the first record says "did 0" but is
      // recorded with "1". It also runs on across add calls, which keeps the numbers distinct
      // within a test.
      ++recorded;
      ASSERT_TRUE(record_craft_candidate(system_root(), "u1",
                                         CraftRecording{arguments, Json::object(), "t", std::to_string(recorded)}));
    }
  }
  std::expected<void, std::string> sync(const std::string& account = "u1", std::optional<std::string> token = "token") {
    return run(sync_craft_candidates(app_, account, config(std::move(token))));
  }
  std::vector<Json> stored() const { return read_craft_candidates(*craft_candidates_path(system_root(), "u1")).value(); }

  FakeBackend server;
  int recorded = 0;
};

TEST_F(CraftUpload, PendingRecordsGoInBatchesOfFiftyInFileOrder) {
  add(120);
  server.set_script([](const RecordedRequest& request) { return acknowledge(request, 200, 200); });
  ASSERT_TRUE(sync());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);
  std::vector<std::size_t> sizes;
  // Counts across requests, not within one, so a gap or swap at a batch boundary would show too.
  int next = 0;
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, "/api/craft/candidates");
    const Json candidates = Json::parse(request.body)["candidates"];
    sizes.push_back(candidates.size());
    for (const auto& candidate : candidates) {
      EXPECT_EQ(candidate["kivDid"], "did " + std::to_string(next++));
      EXPECT_FALSE(candidate.contains("syncedAt"));
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  for (const auto& record : stored()) EXPECT_TRUE(record["syncedAt"].is_string());
  // All records now carry syncedAt, so a second run has nothing to send and the request count
  // stays at 3.
  ASSERT_TRUE(sync());
  EXPECT_EQ(server.requests().size(), 3U);
}

TEST_F(CraftUpload, ALastingRefusalIsRetriedOneByOne) {
  add(1);
  add(1, "refused");
  add(1);
  server.set_script([](const RecordedRequest& request) { return acknowledge(request, 422, 422); });
  ASSERT_TRUE(sync());
  // One batch of three answered 422, then three single sends answered 200, 422 and 200.
  EXPECT_EQ(server.requests().size(), 4U);
  const auto records = stored();
  EXPECT_TRUE(records[0]["syncedAt"].is_string());
  EXPECT_EQ(records[1]["syncError"], "invalid_candidate");
  EXPECT_TRUE(records[1]["syncedAt"].is_null());
  EXPECT_TRUE(records[2]["syncedAt"].is_string());
  // The refused record has no syncedAt but does have syncError, and that is enough to keep it out
  // of the next run.
  ASSERT_TRUE(sync());
  EXPECT_EQ(server.requests().size(), 4U);
}

TEST_F(CraftUpload, PassingRefusalsStopTheRunAndLeaveTheBatchPending) {
  // Two records are needed, since acknowledge gives the batch status only to more than one
  // candidate. They stay pending after each stop, so the same pair serves all three statuses.
  add(2);
  for (const int status : {401, 429, 500}) {
    server.set_script([status](const RecordedRequest& request) { return acknowledge(request, status, status); });
    const auto stopped = sync();
    ASSERT_FALSE(stopped.has_value());
    // The error string is itself JSON that carries the HTTP status.
    EXPECT_EQ(Json::parse(stopped.error())["status"], status);
    for (const auto& record : stored()) EXPECT_TRUE(record["syncedAt"].is_null());
  }
}

TEST_F(CraftUpload, NothingIsSentForTheLocalAccountOrWithoutAToken) {
  add(1);
  EXPECT_TRUE(sync("__local__"));
  // A token of blanks counts as no token. Each of these runs still reports success.
  EXPECT_TRUE(sync("u1", "  "));
  EXPECT_TRUE(sync("u1", std::nullopt));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CraftUpload, TwoRunsAtOnceSendNothingTwice) {
  add(60);
  server.set_script([](const RecordedRequest& request) { return acknowledge(request, 200, 200); });
  // An awaitable does not start until it is run, so both are built first and then driven together
  // on the same context.
  std::vector<asio::awaitable<std::expected<void, std::string>>> runs;
  for (int i = 0; i < 2; ++i) runs.push_back(sync_craft_candidates(app_, "u1", config()));
  for (const auto& done : testing::run_all_to_completion(app_.io_context(), std::move(runs))) {
    EXPECT_TRUE(done.has_value()) << done.error();
  }
  std::size_t sent = 0;
  for (const auto& request : server.requests()) sent += Json::parse(request.body)["candidates"].size();
  // Only the total is fixed. How the 60 records are divided between the two runs is left open.
  EXPECT_EQ(sent, 60U);
}

}  // namespace
}  // namespace kiv
