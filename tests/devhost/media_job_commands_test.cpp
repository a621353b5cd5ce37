// The image and 3D job commands of the page, run by kiv_dev_host against the fake
// Kiv-Server, with the fake runtime reporting which After Effects project is open.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "devhost/dev_host_calls.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "support/process_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::FakeBackend;
using testing::RecordedRequest;
using testing::ScriptedReply;

// A failure's error member is a string that holds either a JSON envelope or plain text. The third
// argument of parse turns exceptions off, so text such as "image prompt is empty" gives a
// discarded value and the string itself is returned. Callers tell the two apart with is_object().
Json envelope_of(const Json& answer) {
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  const Json parsed = Json::parse(answer["error"].get<std::string>(), nullptr, false);
  return parsed.is_discarded() ? answer["error"] : parsed;
}

const std::string kPng = "\x89PNG\r\n\x1a\nimage-bytes";

class MediaJobCommands : public ::testing::Test {
 protected:
  MediaJobCommands() {
    project_dir_ = home_.root() / "work";
    fs::create_directories(project_dir_);
    set_project(Json{{"ok", true}, {"data", {{"projectName", "Shot"}, {"projectPath", (project_dir_ / "shot.aep").string()}}}});
    env_.set("KIV_AE_MCP_SERVER_ROOT", std::string(KIV_FAKES_DIR) + "/runtime/sdk");
    env_.set("KIV_NODE_PATH", KIV_TEST_NODE);
    env_.set("KIV_FAKE_RUNTIME_SCENARIO", (home_.root() / "scenario.json").string());
    env_.set("KIV_FAKE_RUNTIME_RECORD", (home_.root() / "record.txt").string());
    // The host comes last because a child process gets its environment when it starts: variables
    // set later would not reach it. Holding it by pointer is what lets the constructor put it off
    // until the scenario file and the variables are ready.
    host_ = std::make_unique<testing::DevHostProcess>();
    host_->read_banner();
  }

  // Replaces the whole scenario file, so keys from an earlier call are gone unless passed again in
  // extra. The temporary stream closes at the end of its statement, so the file is complete before
  // the next command runs.
  void set_project(Json project, Json extra = Json::object()) {
    extra["project"] = std::move(project);
    std::ofstream(home_.root() / "scenario.json") << extra.dump();
  }

  // An empty optional leaves authorizationToken out of the settings altogether, which is how the
  // failure cases reach the login check.
  Json config(std::optional<std::string> token = "tok") const {
    Json settings = {{"baseUrl", server_.base_url()}, {"installationId", "install-1"}, {"modelId", "m"}};
    if (token) settings["authorizationToken"] = *token;
    return settings;
  }

  Json call(const std::string& cmd, Json args) const { return testing::invoke_command(*host_, cmd, args); }

  // Serves an image job whose picture lies at /files/<id>.png.
  void serve_image_job() {
    // The address is captured by value because the script runs later, when this function has
    // returned. The job's reply links back to the same server, where every other path falls
    // through to the PNG bytes.
    server_.set_script([url = server_.base_url()](const RecordedRequest& request) {
      if (request.path.starts_with("/api/images/jobs/")) {
        return ScriptedReply{.body = Json{{"result", {{"images", {{{"id", "img-1"}, {"url", url + "/files/img-1.png"}}}}}}}.dump()};
      }
      return ScriptedReply{.body = kPng, .content_type = "image/png"};
    });
  }

  // The folder the image landed in, from the path the command answered.
  fs::path downloaded_folder() {
    const Json answer = call("backend_download_image_job_result", {{"config", config()}, {"request", {{"jobId", "job-1"}}}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    // EXPECT_EQ records a failure and goes on, and a const Json must not be indexed with a missing
    // key, so a refused command leaves here with an empty path.
    if (answer["ok"] != true) return {};
    const fs::path path = answer["value"]["path"].get<std::string>();
    EXPECT_EQ(path.filename(), "img-1.png");
    EXPECT_TRUE(fs::exists(path));
    return path.parent_path();
  }

  testing::ScopedTempHome home_;
  testing::ScopedEnv env_;
  fs::path project_dir_;
  FakeBackend server_;
  std::unique_ptr<testing::DevHostProcess> host_;
};

TEST_F(MediaJobCommands, ImageAndModelRequestsAsSent) {
  // A settings read gets an empty body. Any other request gets its own method and path back, so
  // the command's answer can be tied to the request that caused it.
  server_.set_script([](const RecordedRequest& request) {
    if (request.path == "/api/images/library/settings" && request.method == "GET") return ScriptedReply{.body = ""};
    return ScriptedReply{.body = R"({"echo":")" + request.method + " " + request.path + R"("})"};
  });
  // Each row pairs a command's arguments with the one request it must cause. In the first, the
  // prompt " cat " is trimmed, numImages 9 comes down to 2, unknown is dropped, and purpose and
  // size are filled in. In the second, " a b/c " is trimmed and then escaped to a%20b%2Fc, so the
  // slash cannot split the path.
  const struct {
    std::string cmd;
    Json args;
    std::string method;
    std::string target;
    Json body;  // null: none sent
  } cases[] = {
      {"backend_create_image_job",
       {{"request", {{"prompt", " cat "}, {"clientJobId", "c1"}, {"numImages", 9}, {"unknown", 1}}}},
       "POST", "/api/images/jobs",
       {{"clientJobId", "c1"}, {"numImages", 2}, {"prompt", "cat"}, {"purpose", "asset"}, {"size", "square"}}},
      {"backend_get_image_job", {{"request", {{"jobId", " a b/c "}}}}, "GET", "/api/images/jobs/a%20b%2Fc", nullptr},
      {"backend_reject_image_reuse", {{"request", {{"itemId", " item-1 "}, {"clientJobId", std::string(64, 'c')}}}},
       "POST", "/api/images/reuse/reject", {{"clientJobId", std::string(64, 'c')}, {"itemId", "item-1"}}},
      {"backend_image_library_settings", {{"settings", {{"contribute", true}, {"scope", "workspace"}}}}, "POST",
       "/api/images/library/settings", {{"contribute", true}, {"scope", "workspace"}}},
      {"backend_image_library_settings", {{"settings", nullptr}}, "GET", "/api/images/library/settings", nullptr},
      {"backend_create_3d_job", {{"request", {{"clientJobId", "m1"}}}}, "POST", "/api/3d/jobs",
       {{"clientJobId", "m1"}, {"maxFaces", 50000}, {"purpose", "asset"}, {"textured", true}}},
      {"backend_get_3d_job", {{"request", {{"jobId", " job-9 "}}}}, "GET", "/api/3d/jobs/job-9", nullptr},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["config"] = config();
    // The fake keeps the requests of all rows, so the count taken before the call shows that this
    // command sent exactly one.
    const auto before = server_.requests().size();
    const Json answer = call(c.cmd, args);
    ASSERT_EQ(answer["ok"], true) << c.cmd << " " << answer.dump();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.cmd;
    const RecordedRequest& sent = requests.back();
    EXPECT_EQ(sent.method, c.method) << c.cmd;
    EXPECT_EQ(sent.path, c.target) << c.cmd;
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok") << c.cmd;
    if (c.body.is_null()) {
      EXPECT_TRUE(sent.body.empty()) << c.cmd;
    } else {
      // Compared as text, so key order and spacing must match as well as the values.
      EXPECT_EQ(sent.body, c.body.dump()) << c.cmd;
    }
    // The empty body served for a settings read has to come out as null, not as a parse error.
    const Json expected_reply =
        c.method == "GET" && c.target == "/api/images/library/settings" ? Json(nullptr) : Json{{"echo", c.method + " " + c.target}};
    EXPECT_EQ(answer["value"], expected_reply) << c.cmd;
  }
}

// Rows with two wrong inputs fix the order of the checks. For creating an image, a bad base URL is
// reported before a blank prompt, and a blank prompt before a missing login. For rejecting a
// reuse, the unsafe itemId "a/b" is reported before the bad configuration. A clientJobId of 65
// characters is refused, while the request test sends one of 64, and "%2E%2e" is refused just as
// ".." is.
TEST_F(MediaJobCommands, WhichFailureWinsAndNothingIsSent) {
  const Json bad_config = {{"baseUrl", "ftp://x"}, {"installationId", "i"}, {"modelId", "m"}};
  const std::string invalid = "invalid_configuration";
  const struct {
    std::string cmd;
    Json args;
    std::string expected;  // the envelope's message, or the plain text
  } cases[] = {
      {"backend_create_image_job", {{"config", bad_config}, {"request", {{"prompt", " "}, {"clientJobId", "c"}}}},
       "Kiv-Server configuration is invalid."},
      {"backend_create_image_job", {{"config", config(std::nullopt)}, {"request", {{"prompt", " "}, {"clientJobId", "c"}}}},
       "image prompt is empty"},
      {"backend_create_image_job", {{"config", config(std::nullopt)}, {"request", {{"prompt", "p"}, {"clientJobId", "c"}}}},
       "Kiv login is required before calling Kiv-Server product APIs."},
      {"backend_get_image_job", {{"config", config()}, {"request", {{"jobId", " \t"}}}}, "jobId is required"},
      {"backend_reject_image_reuse", {{"config", bad_config}, {"request", {{"itemId", "a/b"}, {"clientJobId", "c"}}}},
       "itemId contains an unsafe path segment."},
      {"backend_reject_image_reuse",
       {{"config", config()}, {"request", {{"itemId", std::string(129, 'i')}, {"clientJobId", "c"}}}},
       "invalid image reuse rejection"},
      {"backend_reject_image_reuse",
       {{"config", config()}, {"request", {{"itemId", "i"}, {"clientJobId", std::string(65, 'c')}}}},
       "invalid image reuse rejection"},
      {"backend_image_library_settings",
       {{"config", config()}, {"settings", {{"contribute", true}, {"scope", "shared"}, {"extra", 1}}}},
       "invalid args `settings` for command `backend_image_library_settings`: unknown field `extra`, expected "
       "`contribute` or `scope`"},
      {"backend_image_library_settings", {{"config", config()}, {"settings", {{"contribute", true}, {"scope", "team"}}}},
       "invalid args `settings` for command `backend_image_library_settings`: unknown variant `team`, expected "
       "`shared` or `workspace`"},
      {"backend_get_3d_job", {{"config", config()}, {"request", {{"jobId", "%2E%2e"}}}},
       "jobId contains an unsafe path segment."},
      {"backend_download_3d_job_result", {{"config", config()}, {"request", {{"jobId", ".."}}}},
       "jobId contains an unsafe path segment."},
      {"backend_download_image_job_result", {{"config", config()}, {"request", Json::object()}},
       "jobId or url is required"},
  };
  for (const auto& c : cases) {
    const Json error = envelope_of(call(c.cmd, c.args));
    const std::string text = error.is_object() ? error["message"].get<std::string>() : error.get<std::string>();
    EXPECT_EQ(text, c.expected) << c.cmd << " " << c.args.dump();
  }
  (void)invalid;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(MediaJobCommands, DownloadsLandInTheOpenProjectsAssets) {
  serve_image_job();
  const fs::path named = downloaded_folder();
  EXPECT_EQ(named.filename(), "assets");
  // rfind with position 0 can only match at the start, so the result is 0 when the folder lies
  // under the project and npos otherwise.
  EXPECT_EQ(named.string().rfind(project_dir_.string(), 0), 0u) << named;

  // No project open: the unsaved project's folder.
  set_project(Json{{"ok", false}, {"error", {{"code", "AE_NO_PROJECT"}, {"message", "No project is open."}}}});
  const fs::path unsaved = downloaded_folder();
  EXPECT_NE(unsaved, named);
  EXPECT_EQ(unsaved.string().rfind(project_dir_.string(), 0), std::string::npos) << unsaved;

  // The project comes back; then After Effects is too busy to answer in time: the file
  // still lands beside the project that was current, never in a throwaway folder.
  set_project(Json{{"ok", true}, {"data", {{"projectName", "Shot"}, {"projectPath", (project_dir_ / "shot.aep").string()}}}});
  // Returning to the named project first matters: the busy reply below keeps whichever project was
  // current, and that must not be the unsaved one.
  EXPECT_EQ(downloaded_folder(), named);
  set_project(Json{{"ok", false},
                   {"error", {{"code", "AE_OUTCOME_UNKNOWN"}, {"message", "desktop deadline exceeded"}}}});
  EXPECT_EQ(downloaded_folder(), named);
}

// The first download lets the host see the project once. After the kill the project can only be
// remembered, as no runtime is left to ask.
TEST_F(MediaJobCommands, AStoppedRuntimeKeepsTheCurrentProject) {
  serve_image_job();
  const fs::path named = downloaded_folder();
  ASSERT_EQ(named.string().rfind(project_dir_.string(), 0), 0u) << named;
  // The runtime dies and cannot start again.
  set_project(Json(nullptr), {{"exitOnStart", 1}});
  std::ifstream record(home_.root() / "record.txt");
  std::string line;
  while (std::getline(record, line)) {
    const Json entry = Json::parse(line);
    // Each start left its process id in the record, one JSON object to a line, so every runtime
    // started so far is killed. The scenario was rewritten beforehand, so a replacement finds
    // exitOnStart.
    if (entry["event"] == "start") ::kill(entry["pid"].get<int>(), SIGKILL);
  }
  EXPECT_EQ(downloaded_folder(), named);
}

}  // namespace
}  // namespace kiv
