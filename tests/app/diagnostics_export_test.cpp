// The diagnostics file: where it goes, what it holds, what it never holds, and its form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/app_fixture.hpp"
#include "app/diagnostics_export.hpp"
#include "harness/sidecar_supervisor.hpp"
#include "platform/fs_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary home and an application working in it. Tests place files under
// that home, send an export request through the dispatcher, and read the written bundle back from
// disk.
class DiagnosticsExport : public ::testing::Test {
 protected:
  // These tests never call setup(), so the harness state is registered by hand.
  DiagnosticsExport() { register_harness_state(app_.handle()); }

  // Wraps the request under the argument name the command expects. A missing reply becomes an
  // ordinary error, so tests can compare one result type.
  CommandResult export_logs(Json request) {
    auto outcome = testing::call(app_.dispatcher(), "export_system_logs", Json{{"request", std::move(request)}});
    if (!outcome.reply) return command_error("no answer");
    return *outcome.reply;
  }
  fs::path app_data() const { return home_.root() / "home/.local/share/app.velmor.kiv"; }
  fs::path traces() const { return home_.root() / "home/.kiv-files/cache/traces"; }
  // The folder does not exist before the first export, and directory_iterator would throw on it,
  // so that case returns an empty list.
  std::vector<fs::path> bundles() const {
    std::vector<fs::path> found;
    if (!fs::exists(app_data() / "diagnostics")) return found;
    for (const auto& entry : fs::directory_iterator(app_data() / "diagnostics")) found.push_back(entry.path());
    return found;
  }

  // Declared before app_, so the temporary home is in place when the application is built and is
  // removed only after the application is gone.
  testing::ScopedTempHome home_;
  Application app_{"/nonexistent", std::make_shared<testing::RecordingShell>()};
};

TEST_F(DiagnosticsExport, WritesOnePrivateFileWithEverySecretWithheld) {
  fs::create_directories(traces());
  // A higher number in the name means an older trace. The bundle must list them oldest first: 2,
  // then 1, then the file without a number.
  std::ofstream(traces() / "s-1.2.jsonl") << "{\"event\":\"oldest\",\"sessionToken\":\"tok-123\"}\n";
  std::ofstream(traces() / "s-1.1.jsonl") << "{\"event\":\"older\",\"header\":\"Bearer abc.def\"}\n";
  std::ofstream(traces() / "s-1.jsonl") << "{\"event\":\"newest\",\"key\":\"sk-live1234\"}\n";
  // A secret-looking key loses its whole value whatever the type: object, null, number, boolean or
  // array. "tokenize" is withheld too, while "author" and "apiUrl" stay. The note has a harmless
  // key, so only the secrets inside its text are replaced.
  const Json settings = {
      {"apiKey", {{"nested", 1}}},
      {"list", Json::array({{{"password", nullptr}}, {{"name", "kept"}}})},
      {"accessToken", "a"},        {"refreshToken", "r"},     {"Authorization", "Basic x"},
      {"clientSecret", 3},         {"PASSWORD", true},        {"tokenize", {1, 2}},
      {"author", {{"name", "A"}}}, {"apiUrl", "https://api"}, {"passcode", "1234"},
      {"sessionCookie", "c"},      {"credentials", "c"},      {"privateKey", "k"},
      {"private_key", "k"},        {"codeVerifier", "v"},     {"ticket", "t"},
      {"passwd", "p"},
      {"note", "called with Authorization: Bearer eyJ.abc and sk-abcdef"},
      {"名字", "值 \u0001 1.5"},     {"ratio", 1.5},
  };
  const Json runtime_status = {{"token", "runtime-secret"}, {"phase", "ready"}};
  const auto answer = export_logs({{"sessionId", "s-1"}, {"settings", settings}, {"runtimeStatus", runtime_status}});
  ASSERT_TRUE(answer) << answer.error();
  const fs::path path = (*answer)["path"].get<std::string>();
  EXPECT_EQ((*answer)["ok"], true);
  ASSERT_EQ(bundles(), std::vector<fs::path>{path});

  const std::string text = testing::read_file(path);
  const Json bundle = Json::parse(text);
  // The time in the file name must be the one recorded inside the bundle, not a second reading of
  // the clock.
  EXPECT_EQ(path.filename(), "kiv-diagnostics-" + std::to_string(bundle["exportedAtEpochMs"].get<std::uint64_t>()) + ".json");
  struct stat file_info {}, folder_info {};
  ::stat(path.c_str(), &file_info);
  ::stat(path.parent_path().c_str(), &folder_info);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone here, and owner-only access to the folder below.
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);

  // The lower-case marker replaces a value because of its key; the upper-case one replaces a
  // secret found inside text.
  const std::string r = "[redacted]";
  EXPECT_EQ(bundle["settings"],
            (Json{{"apiKey", r}, {"list", Json::array({{{"password", r}}, {{"name", "kept"}}})},
                  {"accessToken", r}, {"refreshToken", r}, {"Authorization", r}, {"clientSecret", r},
                  {"PASSWORD", r}, {"tokenize", r}, {"author", {{"name", "A"}}}, {"apiUrl", "https://api"},
                  {"passcode", "1234"}, {"sessionCookie", r}, {"credentials", r}, {"privateKey", r},
                  {"private_key", r}, {"codeVerifier", r}, {"ticket", r}, {"passwd", r},
                  {"note", "called with Authorization: Bearer [REDACTED] and [REDACTED]"},
                  {"名字", "值 \u0001 1.5"}, {"ratio", 1.5}}));
  EXPECT_EQ(bundle["runtimeStatus"], (Json{{"token", r}, {"phase", "ready"}}));
  // Traces are redacted as text, not as parsed JSON. The value of sessionToken loses its quotes
  // along with its content, so that line no longer parses, whereas the sk- key is replaced inside
  // its quotes.
  EXPECT_EQ(bundle["traceFiles"],
            (Json::array({{{"content", "{\"event\":\"oldest\",\"sessionToken\":[REDACTED]}\n"}, {"name", "s-1.2.jsonl"}},
                          {{"content", "{\"event\":\"older\",\"header\":\"Bearer [REDACTED]\"}\n"}, {"name", "s-1.1.jsonl"}},
                          {{"content", "{\"event\":\"newest\",\"key\":\"[REDACTED]\"}\n"}, {"name", "s-1.jsonl"}}})));
  // Searches the raw bytes, so a secret copied to an unexpected place in the bundle would also be
  // found.
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  EXPECT_EQ(text.find("runtime-secret"), std::string::npos);
  EXPECT_EQ(bundle["app"], (Json{{"bundle", "app.velmor.kiv"}, {"frontend", "React 19 + Vite + TS"}, {"name", "Kiv"}}));
  EXPECT_EQ(bundle["schemaVersion"], 1);
  EXPECT_EQ(bundle["workspaceSnapshot"], (Json{{"excluded", "conversation content"}}));
  EXPECT_EQ(bundle["paths"], (Json{{"appDataDir", app_data().string()}, {"diagnosticsDir", (app_data() / "diagnostics").string()}}));
  // The eight fields checked above and workspaceSnapshotPath make nine; a new top-level field
  // fails here until someone considers it.
  EXPECT_EQ(bundle.size(), 9u);

  // The bytes are the pretty form Python writes with sorted keys and UTF-8 kept.
  const auto python = testing::run_tool_ok(
      {"python3", "-c",
       "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), indent=2, "
       "sort_keys=True, ensure_ascii=False))",
       path.string()});
  // Compares bytes, not parsed values, so indentation, key order, the escaped control character
  // and the form of 1.5 all count.
  EXPECT_EQ(text, python);
}

// Without a session id traceFiles is null; with one that has no traces it is an empty array. The
// workspace path names the snapshot file by default and the index file once that exists.
TEST_F(DiagnosticsExport, TracesAndTheWorkspacePathFollowTheRequestAndTheDisk) {
  const fs::path workspace = app_data() / "workspace";
  auto answer = export_logs(Json::object());
  ASSERT_TRUE(answer) << answer.error();
  Json bundle = Json::parse(testing::read_file((*answer)["path"].get<std::string>()));
  EXPECT_EQ(bundle["traceFiles"], nullptr);
  EXPECT_EQ(bundle["settings"], nullptr);
  EXPECT_EQ(bundle["runtimeStatus"], nullptr);
  EXPECT_EQ(bundle["workspaceSnapshotPath"], (workspace / "workspace-snapshot.json").string());

  fs::create_directories(workspace);
  std::ofstream(workspace / "workspace-index.json") << "{}";
  answer = export_logs({{"sessionId", "no-traces"}});
  ASSERT_TRUE(answer) << answer.error();
  bundle = Json::parse(testing::read_file((*answer)["path"].get<std::string>()));
  EXPECT_EQ(bundle["traceFiles"], Json::array());
  EXPECT_EQ(bundle["workspaceSnapshotPath"], (workspace / "workspace-index.json").string());
  const auto written = bundles().size();
  EXPECT_GE(written, 1u);  // two exports within one millisecond share a name

  // An id becomes part of a trace file name, so empty, spaced, path-like and non-ASCII ids are
  // refused.
  for (const auto* bad : {"", "bad id", "../x", "\u00e9"}) {
    EXPECT_EQ(export_logs({{"sessionId", bad}}), command_error("Invalid trace session")) << bad;
  }
  // Every character here is acceptable, so the length of 201 alone causes the refusal.
  EXPECT_EQ(export_logs({{"sessionId", std::string(201, 'a')}}), command_error("Invalid trace session"));
  // The refused requests must not have left a file behind, so the count still equals the one taken
  // before them.
  EXPECT_EQ(bundles().size(), written);
}

}  // namespace
}  // namespace kiv
