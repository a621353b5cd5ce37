/*
 * Lists tools from a fake runtime process through the sidecar and then checks the metadata helpers
 * on plain JSON. Each listing test picks a scenario through its fixture class, calls list(), and
 * reads the fake's records to see which page requests were really sent. Together they pin the
 * cache rule: a list becomes visible only once the listing has finished, and a failed one leaves
 * nothing behind.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/coroutine_spawn.hpp"
#include "fake_runtime.hpp"
#include "runtime/runtime_tool_answers.hpp"
#include "runtime/runtime_tool_listing.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::AsyncRuntime;
using testing::FakeRuntime;

class RuntimeToolListingTest : public ::testing::Test {
 protected:
  // The members are initialised in declaration order, so the fake exists before the sidecar is
  // built on it, and the destructor shuts the sidecar down while the fake is still there. The 20
  // ms backoff keeps restarts short.
  explicit RuntimeToolListingTest(const Json& scenario) : fake_("sdk", scenario), async_(AsyncRuntime::shared()) {
    RuntimeSidecarConfig config;
    config.restart_backoff_base = 20ms;
    sidecar_ = testing::fake_runtime_sidecar(fake_, config);
  }
  ~RuntimeToolListingTest() override { shutdown_runtime_sidecar(*sidecar_); }

  std::expected<RuntimeToolList, std::string> list() { return async_.run(list_runtime_tools(sidecar_)); }
  // Returns the params of the tools/list requests in the order recorded, so its size is the number
  // of pages asked for. Messages without a method are skipped through the empty default.
  std::vector<Json> list_params() {
    std::vector<Json> params;
    for (auto& record : fake_.records()) {
      if (record["event"] == "message" && record["message"].value("method", "") == "tools/list") {
        params.push_back(record["message"]["params"]);
      }
    }
    return params;
  }

  FakeRuntime fake_;
  AsyncRuntime& async_;
  std::shared_ptr<RuntimeSidecar> sidecar_;
};

class EndlessListing : public RuntimeToolListingTest {
 protected:
  EndlessListing() : RuntimeToolListingTest(Json{{"endlessPages", true}}) {}
};

// The scenario offers pages without end, one tool on each, so the listing has to stop by itself:
// 50 requests, 50 tools, the last named tool_50.
TEST_F(EndlessListing, StopsAfterFiftyPagesAndAnswersLaterListingsFromTheCache) {
  const auto first = list();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ((*first)->size(), 50u);
  EXPECT_EQ((*first)->back()["name"], "tool_50");
  const auto params = list_params();
  ASSERT_EQ(params.size(), 50u);
  EXPECT_EQ(params[0], Json::object());
  EXPECT_EQ(params[1], (Json{{"cursor", "p2"}}));
  const auto second = list();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // Still 50 requests, so the second listing sent none.
  EXPECT_EQ(list_params().size(), 50u);
  EXPECT_EQ(cached_runtime_tools(*sidecar_), *first);
}

class FailingListing : public RuntimeToolListingTest {
 protected:
  FailingListing() : RuntimeToolListingTest(Json{{"endlessPages", true}, {"failPage", 3}}) {}
};

// Pages 1 and 2 succeed and page 3 fails, yet the tools already received are not cached.
TEST_F(FailingListing, AFailedPageCachesNothingAndTheNextListingStartsOver) {
  const auto failed = list();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Kiv Runtime returned JSON-RPC error -32603: MCP error -32603: page 3 failed");
  EXPECT_EQ(cached_runtime_tools(*sidecar_), nullptr);
  fake_.write_scenario(Json{{"pages", {{{"tools", {{{"name", "only"}}}}}}}});
  const auto listed = list();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)->size(), 1u);
  const auto params = list_params();
  // Three requests from the failed listing and one from the new. The fourth has empty params,
  // which shows that it began at the first page and did not resume from an old cursor.
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[3], Json::object());
}

class SlowListing : public RuntimeToolListingTest {
 protected:
  SlowListing()
      : RuntimeToolListingTest(Json{{"listDelayMs", 400},
                                    {"pages", {{{"tools", {{{"name", "secret"}, {"_meta", {{"kiv/internal", true}}}}}}}}}}) {}
};

TEST_F(SlowListing, TheCacheAnswersNothingWhileAListingRuns) {
  auto pending = kiv::spawn_coroutine(async_.executor(), list_runtime_tools(sidecar_), asio::use_future);
  // Waits up to 5 seconds (500 times 10 ms) for the request to be recorded; before that, an empty
  // cache would only show that the listing had not begun. The 400 ms delay of the answer leaves
  // time for the checks below.
  for (int i = 0; i < 500 && list_params().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NE(current_runtime_client(*sidecar_), nullptr);
  EXPECT_EQ(cached_runtime_tools(*sidecar_), nullptr);
  // The internal mark of secret is known only from the list, while kiv_runtime_status is
  // recognised by its name even without one.
  EXPECT_FALSE(is_internal_runtime_tool_name(*sidecar_, "secret"));
  EXPECT_TRUE(is_internal_runtime_tool_name(*sidecar_, "kiv_runtime_status"));
  ASSERT_TRUE(pending.get());
  EXPECT_TRUE(is_internal_runtime_tool_name(*sidecar_, "secret"));
}

TEST(RuntimeToolCatalog, MetadataInternalMarksAndCatalogueEntries) {
  // When kiv is an object it wins, and the prefixed kiv/category is ignored.
  const Json both = Json{{"name", "a"}, {"_meta", {{"kiv", {{"category", "x"}}}, {"kiv/category", "y"}}}};
  EXPECT_EQ(runtime_tool_kiv_meta(both), (Json{{"category", "x"}}));
  // Here kiv is text, so the prefixed keys are used with "kiv/" stripped; the bare prefix leaves
  // an empty key.
  const Json prefixed = Json{{"name", "b"}, {"_meta", {{"kiv", "text"}, {"kiv/internal", true}, {"kiv/", 1}}}};
  EXPECT_EQ(runtime_tool_kiv_meta(prefixed), (Json{{"internal", true}, {"", 1}}));
  EXPECT_TRUE(is_internal_runtime_tool(prefixed));
  // The reserved name outweighs an explicit internal false. For other names the mark must be the
  // boolean true, so the string "true" below does not count.
  EXPECT_TRUE(is_internal_runtime_tool(Json{{"name", "kiv_runtime_status"}, {"_meta", {{"kiv", {{"internal", false}}}}}}));
  EXPECT_FALSE(is_internal_runtime_tool(Json{{"name", "c"}, {"_meta", {{"kiv/internal", "true"}}}}));
  EXPECT_FALSE(is_internal_runtime_tool(Json(5)));

  // Fields are treated differently: displayName passes through even as a number, but
  // changesProject becomes false unless it is a boolean. Missing fields turn into null, an empty
  // affects list or a bare object schema.
  const Json entry = runtime_catalog_entry(
      Json{{"name", "n"}, {"_meta", {{"kiv", {{"displayName", 3}, {"changesProject", "yes"}, {"risk", "low"}}}}}});
  EXPECT_EQ(entry.dump(),
            R"({"affects":[],"area":null,"brief":null,"catalogOrder":null,"category":null,"changesProject":false,)"
            R"("description":null,"displayName":3,"group":null,"inputSchema":{"type":"object"},"name":"n",)"
            R"("resident":null,"risk":"low","summaryTemplate":null,"tier":null})");
  EXPECT_EQ(runtime_catalog_entry(Json("not an object"))["name"], nullptr);

  // A changing tool's read-only calls reach the harness; a malformed rule is left out.
  const Json markers = runtime_catalog_entry(Json{
      {"name", "m"}, {"_meta", {{"kiv", {{"changesProject", true}, {"readOnlyWhen", {{"action", {"list"}}}}}}}}});
  EXPECT_EQ(markers["readOnlyWhen"], (Json{{"action", {"list"}}}));
  EXPECT_FALSE(runtime_catalog_entry(Json{{"name", "m"}, {"_meta", {{"kiv", {{"readOnlyWhen", "list"}}}}}})
                   .contains("readOnlyWhen"));
  EXPECT_FALSE(entry.contains("readOnlyWhen"));
}

}  // namespace
}  // namespace kiv
