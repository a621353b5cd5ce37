/*
 * Checks the JSON report that ae_probe_report builds from a command name, an optional server root,
 * a runtime status and the runtime's answer. The answer is judged first: unless its ok is the
 * boolean true, the report takes the unavailable form with a failure text. Otherwise
 * panelConnected and project in the status decide which connection and context sections appear.
 * The last test covers mcp_text_content, whose shape the activeContext section shares.
 */
#include <gtest/gtest.h>

#include "runtime/ae_probe_report.hpp"

namespace kiv {
namespace {

const Json kOk{{"ok", true}};

TEST(AeProbeReport, UnavailableFormCarriesTheFailureText) {
  struct Case {
    const char* name;
    Json answer;
    std::string message;
  };
  // The rows fix the order of preference for the text: error.message, then summary, then the fixed
  // sentence. A missing ok and the string "true" both count as failure.
  const std::vector<Case> cases = {
      {"summary only", Json{{"ok", false}, {"summary", "Panel gone."}}, "Panel gone."},
      {"message first", Json{{"ok", false}, {"summary", "S"}, {"error", {{"message", "M"}}}}, "M"},
      {"no ok", Json{{"data", {{"panelConnected", true}}}}, "Kiv Runtime is unavailable."},
      {"ok not boolean", Json{{"ok", "true"}}, "Kiv Runtime is unavailable."},
  };
  const Json status{{"panelConnected", false}, {"runtimePhase", "stopped"}};
  for (const auto& c : cases) {
    // The whole report is compared, so an added key fails too. The text appears twice, as message
    // and as connectionStatusError, and an absent server root is written as null.
    EXPECT_EQ(ae_probe_report("probe-ae", std::nullopt, status, c.answer),
              Json({{"command", "probe-ae"},
                    {"message", c.message},
                    {"ok", false},
                    {"payload",
                     {{"connectionStatusError", c.message},
                      {"entrypointKind", "kivRuntime"},
                      {"runtimeStatus", status},
                      {"serverRoot", nullptr}}}}))
        << c.name;
  }
}

TEST(AeProbeReport, ConnectionTextOfAConnectedPanelIsOneCompactLine) {
  const Json status{{"panelConnected", true}, {"runtimeVersion", "3.1.0"}};
  const Json report = ae_probe_report("get-active-context", std::string("/srv/runtime"), status, kOk);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["command"], "get-active-context");
  EXPECT_EQ(report["message"], "Kiv Runtime probe completed.");
  const Json& payload = report["payload"];
  EXPECT_EQ(payload["serverRoot"], "/srv/runtime");
  EXPECT_EQ(payload["serverInfo"], Json({{"name", "kiv-runtime"}, {"version", "3.1.0"}}));
  EXPECT_EQ(payload["runtimeStatus"], status);
  EXPECT_EQ(payload["connectionStatus"]["isError"], false);
  EXPECT_EQ(payload["connectionStatus"]["content"][0]["type"], "text");
  // Object keys are kept sorted, which makes the exact string stable. Fields the status lacks are
  // written as null instead of being left out.
  EXPECT_EQ(payload["connectionStatus"]["content"][0]["text"],
            "{\"aeVersion\":null,\"busy\":null,\"connected\":true,\"lastSeenAt\":null,"
            "\"message\":\"After Effects CEP panel is connected to Kiv Runtime.\",\"panelVersion\":null,"
            "\"protocol\":null,\"queueDepth\":null}");
  // A connected panel without a project gives an error text in place of activeContext.
  EXPECT_EQ(payload["activeContextError"], "Kiv Runtime has not read an After Effects project yet.");
  EXPECT_FALSE(payload.contains("activeContext"));
}

TEST(AeProbeReport, PanelAndProjectDecideTheContextSections) {
  // Null stands for a status without the key. Like "true" and false, it counts as not connected.
  for (const Json& flag : {Json(nullptr), Json("true"), Json(false)}) {
    // The project is supplied on purpose: even so, neither context section may appear while the
    // panel is not connected.
    Json status{{"project", {{"projectName", "Shot"}}}};
    if (!flag.is_null()) status["panelConnected"] = flag;
    const Json payload = ae_probe_report("probe-ae", std::nullopt, status, kOk)["payload"];
    EXPECT_EQ(payload["connectionStatus"]["isError"], true) << flag;
    EXPECT_NE(payload["connectionStatus"]["content"][0]["text"].get<std::string>().find(
                  "\"message\":\"The Kiv CEP panel is not connected. Open After Effects and the Kiv panel (Window > "
                  "Extensions).\""),
              std::string::npos);
    EXPECT_FALSE(payload.contains("activeContext"));
    EXPECT_FALSE(payload.contains("activeContextError"));
  }

  // The empty activeCompName and the unknown key extra are the edge cases. The first is kept as
  // text but yields a null activeComp, and the second is dropped.
  const Json project{{"projectName", "Shot"}, {"projectPath", "/w/shot.aep"}, {"isSaved", true}, {"numItems", 4},
                     {"activeCompName", ""}, {"extra", 1}};
  Json payload = ae_probe_report("probe-ae", std::nullopt, Json{{"panelConnected", true}, {"project", project}},
                                 kOk)["payload"];
  EXPECT_EQ(payload["activeContext"],
            mcp_text_content(Json{{"activeComp", nullptr},
                                  {"activeCompName", ""},
                                  {"isDirty", nullptr},
                                  {"isSaved", true},
                                  {"numItems", 4},
                                  {"projectDirectory", nullptr},
                                  {"projectName", "Shot"},
                                  {"projectPath", "/w/shot.aep"}},
                             false));
  Json named = project;
  named["activeCompName"] = "Main";
  payload = ae_probe_report("probe-ae", std::nullopt, Json{{"panelConnected", true}, {"project", named}}, kOk)["payload"];
  // The context is JSON stored inside a JSON string, so it needs a second parse before its fields
  // can be read.
  const Json context = Json::parse(payload["activeContext"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(context["activeComp"], Json({{"name", "Main"}}));
}

TEST(McpTextContent, StringsStayTextOtherValuesBecomeCompactJson) {
  // A string goes in unquoted; serializing it as JSON would have added quotation marks.
  EXPECT_EQ(mcp_text_content("plain", true),
            Json({{"content", Json::array({{{"type", "text"}, {"text", "plain"}}})}, {"isError", true}}));
  EXPECT_EQ(mcp_text_content(Json{{"b", 1}, {"a", Json::array({1, 2})}}, false)["content"][0]["text"],
            "{\"a\":[1,2],\"b\":1}");
}

}  // namespace
}  // namespace kiv
