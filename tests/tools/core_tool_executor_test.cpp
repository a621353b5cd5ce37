// The executor: names, run registration and cancellation before start, argument
// preparation, and the page command's argument errors.
#include <gtest/gtest.h>

#include "records/decode.hpp"
#include "tools/core_tool_executor.hpp"
#include "tools/core_tool_result.hpp"
#include "tools_fixture.hpp"

namespace kiv {
namespace {

using testing::ToolsApp;

class CoreToolExecutor : public ToolsApp {
 protected:
  // Decodes the request as the command would, then runs the executor directly with this fixture's
  // registry. The request must be decodable, since the result is dereferenced; malformed ones go
  // through call instead.
  Json execute(const Json& request_json) {
    auto request = records::decode_argument<ExecuteKivCoreToolRequest>(Json{{"request", request_json}},
                                                                        "execute_kiv_core_tool", "request");
    return run(run_core_tool(app_, std::move(*request), registry));
  }
  RunRegistry registry;
};

// Only the outer white space is removed. Case and inner spaces count, so "Copy_Files" and "copy
// files" are unknown names, and a blank name is reported as an empty one.
TEST_F(CoreToolExecutor, NamesAreTrimmedAndMatchedExactly) {
  const struct {
    std::string name;
    std::string tool_name;
    std::optional<std::string> unknown_message;
  } cases[] = {
      {"  copy_files\t", "copy_files", std::nullopt},
      {"Copy_Files", "Copy_Files", "unsupported Kiv core tool: Copy_Files"},
      {"   ", "", "unsupported Kiv core tool: "},
      {"copy files", "copy files", "unsupported Kiv core tool: copy files"},
  };
  for (const auto& c : cases) {
    const Json result = execute(Json{{"toolName", c.name}});
    EXPECT_EQ(result["toolName"], c.tool_name) << result;
    if (c.unknown_message) {
      EXPECT_EQ(result["error"]["code"], "UNKNOWN_TOOL");
      EXPECT_EQ(result["error"]["message"], *c.unknown_message);
      EXPECT_EQ(result["error"]["hint"], std::string(kDefaultToolHint));
    } else {
      // The request carries no arguments, so the tool itself may still fail; the check only shows
      // that its name was found.
      EXPECT_NE(result["error"]["code"], "UNKNOWN_TOOL") << result;
    }
  }
}

// A cancellation that arrives before the run is registered is remembered. It matches " run-1 "
// after trimming, and it is answered before the name is looked up, since "anything" is no known
// tool.
TEST_F(CoreToolExecutor, ACancelledRunDoesNotStartAndAnUnregisteredRunAlwaysRuns) {
  registry.cancel_run("run-1");
  const Json cancelled = execute(Json{{"toolName", "anything"}, {"localRunId", " run-1 "}});
  EXPECT_EQ(cancelled["error"]["code"], "CANCELLED_NOT_STARTED");
  EXPECT_EQ(cancelled["toolName"], "anything");
  EXPECT_FALSE(registry.is_active("run-1"));
  // A null or blank run id means no run at all, so the call goes on to the name lookup and fails
  // there.
  for (const Json& run_id : {Json(nullptr), Json("  ")}) {
    const Json result = execute(Json{{"toolName", "anything"}, {"localRunId", run_id}});
    EXPECT_EQ(result["error"]["code"], "UNKNOWN_TOOL");
  }
}

// A missing toolName fails while the arguments are decoded and gives an error string. An unknown
// name gets through and comes back as an ordinary value with an error inside.
TEST_F(CoreToolExecutor, TheCommandRefusesARequestWithoutAToolName) {
  const auto answer = call("execute_kiv_core_tool", Json{{"request", {{"localRunId", "r"}}}});
  ASSERT_FALSE(answer.has_value());
  const std::string text = answer.error().get<std::string>();
  EXPECT_NE(text.find("invalid args"), std::string::npos) << text;
  EXPECT_NE(text.find("toolName"), std::string::npos) << text;
  const auto ok = call("execute_kiv_core_tool", Json{{"request", {{"toolName", "nope"}}}});
  EXPECT_EQ(ok.value()["error"]["code"], "UNKNOWN_TOOL");
}

}  // namespace
}  // namespace kiv
