/*
 * Drives the host's commands and tools end to end, mostly against the emulated panel, and checks
 * answers, written files and error codes. All tests but one wait for panel_connected() before the
 * first call, since a tool call without the panel fails. Tool answers nest their payload under
 * result.data or result.error, whereas plain commands return their value directly.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "ae_runtime/ae_host_fixture.hpp"

namespace kiv {
namespace {

using testing::AeEmulatorHost;

class AeRuntimeThroughDevHost : public AeEmulatorHost {};

TEST_F(AeRuntimeThroughDevHost, StatusProbeAndCatalogueComeFromTheConnectedPanel) {
  start();
  ASSERT_TRUE(panel_connected());
  Json status = invoke("get_kiv_runtime_status");
  EXPECT_EQ(status["runtimePhase"], "running") << status.dump();
  EXPECT_EQ(status["runtimeVersion"], "0.10.0");
  EXPECT_EQ(status["panelVersion"], "1.0.0");
  EXPECT_EQ(status["protocol"], "kiv-bridge/1");
  EXPECT_EQ(status["aeVersion"], "24.3x1");
  EXPECT_EQ(status["project"]["projectPath"], (project_dir_ / "shot.aep").string());
  EXPECT_EQ(status["project"]["activeCompName"], "Main");

  Json probe = invoke("runtime_helper_probe", {{"request", {{"command", "probe-ae"}}}});
  ASSERT_EQ(probe["ok"], true) << probe.dump();
  EXPECT_EQ(probe["payload"]["serverInfo"]["name"], "kiv-runtime");
  EXPECT_EQ(probe["payload"]["connectionStatus"]["isError"], false);
  // The tool's text content is itself JSON, so it needs a second parse.
  Json context = Json::parse(probe["payload"]["activeContext"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(context["activeComp"]["name"], "Main") << context.dump();

  Json catalogue = invoke("list_mcp_agent_tools");
  ASSERT_TRUE(catalogue["tools"].is_array()) << catalogue.dump();
  std::set<std::string> names;
  for (const Json& tool : catalogue["tools"]) names.insert(tool["name"]);
  // These names must stay out of the list offered to agents.
  for (const char* internal : {"kiv_runtime_status", "kiv_reference_snapshot", "kiv_reference_layers", "kiv_reference_resolve"}) {
    EXPECT_FALSE(names.contains(internal)) << internal;
  }
  // names is a set, so equal counts also show that no tool is listed twice.
  EXPECT_EQ(catalogue["toolCount"], names.size());
  for (const auto& [flag, present] : catalogue["keyCapabilities"].items()) EXPECT_EQ(present, true) << flag;
  for (const Json& tool : catalogue["tools"]) {
    if (tool["name"] != "execute_raw_jsx") continue;
    EXPECT_EQ(tool["changesProject"], true);
    EXPECT_EQ(tool["risk"], "high");
    EXPECT_EQ(tool["displayName"], "Run JSX");
    EXPECT_TRUE(tool["catalogOrder"].is_number_integer());
    EXPECT_EQ(tool["inputSchema"]["required"], Json::array({"script"}));
  }

  Json panel = invoke("install_ae_cep_extension");
  EXPECT_EQ(panel["bundleId"], "com.dorvane.bundle") << panel.dump();
  EXPECT_EQ(panel["bundledVersion"], "1.0.0");
  EXPECT_EQ(panel["installedHealthy"], true);
  EXPECT_EQ(invoke("get_ae_cep_extension_status")["installedVersion"], "1.0.0");
}

TEST_F(AeRuntimeThroughDevHost, ScriptChangesShowInReadsReferencesAndSavedProjectFiles) {
  start();
  ASSERT_TRUE(panel_connected());
  // Created before the save, so that the migration event is not missed.
  testing::DevHostEvents events(*host_);

  Json snapshot = invoke("ae_reference_snapshot", {{"request", Json::object()}});
  EXPECT_EQ(snapshot["activeCompName"], "Main") << snapshot.dump();
  EXPECT_EQ(snapshot["comps"].size(), 2u);
  // The spaces around the name check that it is trimmed before the lookup.
  Json layers = invoke("ae_reference_layers", {{"request", {{"compName", " Main "}}}});
  ASSERT_EQ(layers["layers"].size(), 4u) << layers.dump();
  EXPECT_EQ(layers["layers"][0]["name"], "Title");

  // Renaming layer 1 from Title to Headline is what makes the by-name reference further down
  // stale.
  Json ran = run_tool("execute_raw_jsx", {{"script", "var l = app.project.item(1).layer(1); l.name = 'Headline'; l.name"}});
  ASSERT_EQ(ran["ok"], true) << ran.dump();
  EXPECT_EQ(ran["result"]["data"]["result"], "Headline");
  Json tree = run_tool("get_comp_tree", {{"compName", "Main"}, {"detail", "with-expressions"}});
  ASSERT_EQ(tree["ok"], true) << tree.dump();
  EXPECT_EQ(tree["result"]["data"]["layers"][0]["name"], "Headline");
  EXPECT_EQ(tree["result"]["data"]["layers"][0]["expressionProperties"][0]["expression"], "wiggle(2, 20)");
  // Several reads and one script have run by now, and only the script may open an undo group.
  EXPECT_EQ(emulator_events("undo.begin").size(), 1u);

  // The first reference expects the name Title at index 1, which the rename has broken; the second
  // uses layer id 101, which a rename does not touch.
  Json refs = {{"refs", Json::array({{{"id", "layer:by-name"}, {"kind", "layer"},
                                            {"target", {{"comp", {{"name", "Main"}}}, {"layer", {{"index", 1}, {"name", "Title"}}}}}},
                                           {{"id", "layer:by-id"}, {"kind", "layer"},
                                            {"target", {{"comp", {{"name", "Main"}}}, {"layer", {{"id", 101}}}}}}})}};
  Json resolved = invoke("ae_reference_resolve", {{"request", {{"toolName", "kiv_reference_resolve"}, {"arguments", refs}}}});
  ASSERT_EQ(resolved["ok"], true) << resolved.dump();
  Json reads = resolved["result"]["data"]["references"];
  EXPECT_EQ(reads[0]["stale"], true) << reads.dump();
  EXPECT_EQ(reads[0]["ok"], false);
  EXPECT_EQ(reads[1]["stale"], false);
  EXPECT_EQ(reads[1]["ids"]["layer"]["id"], 101);

  // Nothing in the test creates the saved folder, so the save has to.
  const auto saved_path = project_dir_ / "saved/shot-v2.aep";
  Json saved = run_tool("save_project", {{"path", saved_path.string()}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["result"]["data"]["path"], saved_path.string());
  EXPECT_EQ(saved["result"]["data"]["previousPath"], (project_dir_ / "shot.aep").string());
  EXPECT_TRUE(std::filesystem::exists(saved_path));
  // The migration is reported by an event apart from the save's answer, so the test waits for it
  // before reading where the project files went.
  ASSERT_TRUE(events.wait_for("kiv-project-files-migrated", 1, std::chrono::seconds(30)));
  Json migrated = events.named("kiv-project-files-migrated")[0];
  EXPECT_EQ(migrated["ok"], true) << migrated.dump();
  EXPECT_EQ(migrated["paths"]["projectRoot"], (project_dir_ / "saved/.kiv-files").string());

  Json memory = invoke("read_settings_project_memory");
  EXPECT_EQ(memory["projectPath"], saved_path.string()) << memory.dump();
  const std::string root = memory["projectRoot"];
  // rfind with position 0 is a prefix test: the memory root must lie under the new project folder,
  // not the old one.
  EXPECT_EQ(root.rfind((project_dir_ / "saved").string(), 0), 0u) << root;
}

TEST_F(AeRuntimeThroughDevHost, MediaToolsWriteIntoTheProjectsRendersFolder) {
  start();
  ASSERT_TRUE(panel_connected());
  const auto files = project_dir_ / ".kiv-files";
  std::filesystem::create_directories(files);
  // The tone is placed in the project's files folder so that analyze_audio may read it; the last
  // check of this test shows a path elsewhere being refused.
  const auto tone = files / "tone.wav";
  // Needs ffmpeg on the PATH. The single quotes keep a path with spaces in one piece.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 '" + tone.string() + "'").c_str()), 0);
  // Tests the type first, because get would throw on a missing path, then requires both the
  // renders prefix and a file that exists.
  const auto inside = [&](const Json& value) {
    return value.is_string() && value.get<std::string>().rfind((files / "renders").string(), 0) == 0 &&
           std::filesystem::exists(value.get<std::string>());
  };

  Json review = run_tool("review_motion", {{"compName", "Main"}, {"frames", 3}});
  ASSERT_EQ(review["ok"], true) << review.dump();
  ASSERT_EQ(review["result"]["data"]["frames"].size(), 3u);
  for (const Json& frame : review["result"]["data"]["frames"]) EXPECT_TRUE(inside(frame["path"])) << frame.dump();
  Json sheet = run_tool("snapshot_sheet", {{"compName", "Main"}, {"frames", 4}});
  ASSERT_EQ(sheet["ok"], true) << sheet.dump();
  EXPECT_TRUE(inside(sheet["result"]["data"]["sheetPath"]));
  Json audio = run_tool("analyze_audio", {{"path", tone.string()}});
  ASSERT_EQ(audio["ok"], true) << audio.dump();
  // 44100 is the default rate of ffmpeg's sine source, which the command above leaves unchanged.
  EXPECT_EQ(audio["result"]["data"]["sampleRate"], 44100);
  EXPECT_TRUE(inside(audio["result"]["data"]["waveformPath"]));
  Json render = run_tool("render_comp", {{"compName", "Main"}, {"fps", 6}});
  ASSERT_EQ(render["ok"], true) << render.dump();
  EXPECT_TRUE(inside(render["result"]["data"]["outputPath"]));
  // 24 frames at 6 fps correspond to 4 seconds of the composition.
  EXPECT_EQ(render["result"]["data"]["frames"], 24);

  Json outside = run_tool("analyze_audio", {{"path", "/etc/hostname"}});
  EXPECT_EQ(outside["result"]["error"]["code"], "PATH_OUTSIDE_ALLOWED_ROOTS") << outside.dump();
}

TEST_F(AeRuntimeThroughDevHost, ThePanelFindsARestartedRuntimeThroughItsNewRecord) {
  start();
  ASSERT_TRUE(panel_connected());
  const auto record_path = bridge_dir_ / "runtime-bridge.json";
  Json first = Json::parse(std::ifstream(record_path));
  // The mask leaves out special bits, and the rest must be exactly 0600: the record holds the
  // bridge token, so other users may not read it.
  EXPECT_EQ(std::filesystem::status(record_path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // SIGKILL cannot be caught, so the runtime has no chance to tidy up its record or tell the
  // panel.
  ASSERT_EQ(::kill(first["pid"].get<pid_t>(), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(record_path);
    // The record may be missing or half written during the restart, so a failed parse counts as
    // not yet. A changed token marks the new runtime.
    Json record = Json::parse(in, nullptr, false);
    return !record.is_discarded() && record["token"] != first["token"];
  }));
  ASSERT_TRUE(panel_connected());
  Json info = run_tool("get_project_info", Json::object(), {{"timeoutSeconds", 30}});
  EXPECT_EQ(info["ok"], true) << info.dump();
  EXPECT_EQ(info["result"]["data"]["activeCompName"], "Main");
}

TEST_F(AeRuntimeThroughDevHost, WithoutThePanelCallsFailAsNotConnectedAndNothingRuns) {
  // Starts the host without the emulator, so the runtime runs but no panel ever connects.
  start(false);
  Json info = run_tool("get_project_info", Json::object());
  EXPECT_EQ(info["ok"], false) << info.dump();
  EXPECT_EQ(info["result"]["error"]["code"], "CEP_PANEL_NOT_CONNECTED");
  EXPECT_EQ(info["result"]["error"]["classification"], "recoverable");
  Json status = invoke("get_kiv_runtime_status");
  EXPECT_EQ(status["panelConnected"], false) << status.dump();
  EXPECT_EQ(status["runtimePhase"], "running");
  // Uses invoke_command because the failure is in "error", which invoke would drop.
  Json memory = testing::invoke_command(*host_, "read_settings_project_memory", Json::object());
  EXPECT_EQ(memory["error"], "AE connection unavailable") << memory.dump();
}

TEST_F(AeRuntimeThroughDevHost, NoProjectAndScriptErrorsKeepTheirCodes) {
  start(true, {"--no-project"});
  ASSERT_TRUE(panel_connected());
  Json info = run_tool("get_project_info", Json::object());
  EXPECT_EQ(info["result"]["data"]["projectName"], "No AE Project") << info.dump();
  Json tree = run_tool("get_comp_tree", Json::object());
  EXPECT_EQ(tree["result"]["error"]["code"], "AE_NO_PROJECT") << tree.dump();
  // The script would fail by itself, yet the missing project is the error expected, so that
  // condition takes precedence.
  Json broken = run_tool("execute_raw_jsx", {{"script", "undefinedFunction()"}});
  EXPECT_EQ(broken["result"]["error"]["code"], "AE_NO_PROJECT") << broken.dump();
}

TEST_F(AeRuntimeThroughDevHost, AHostScriptFailureIsReportedWithItsLine) {
  start(true, {"--script-error"});
  ASSERT_TRUE(panel_connected());
  Json failed = run_tool("execute_raw_jsx", {{"script", "app.project.numItems"}});
  Json error = failed["result"]["error"];
  EXPECT_EQ(error["code"], "AE_SCRIPT_ERROR") << failed.dump();
  // The script had been handed over when it failed, so the project may have changed; the failure
  // is not classed as recoverable.
  EXPECT_EQ(error["classification"], "unknown_outcome");
  // The submitted script has a single line, so 42 must come from the emulated failure, and the
  // message has to repeat it.
  EXPECT_EQ(error["line"], 42);
  EXPECT_NE(error["message"].get<std::string>().find("(line 42)"), std::string::npos);
}

}  // namespace
}  // namespace kiv
