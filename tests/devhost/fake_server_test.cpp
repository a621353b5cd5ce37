/*
 * Runs the fake server as a child process and checks over loopback HTTP that it answers as its
 * JSON script says and records what it was sent. Every test calls start first: it writes the
 * script, launches the program and learns the port that all later requests need. Requests go
 * through an httplib client, or through a raw socket where the moment of closing matters. What the
 * server saw is read back with control from paths under /__fake/, and a PUT to /__fake/script
 * changes the script while the same process keeps running.
 */
#include <arpa/inet.h>
#include <httplib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json.hpp"
#include "devhost/child_process.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

// KIV_TEST_BIN_DIR must be set in the environment before these tests run, as the path is built
// directly from its value.
std::string fake_server_binary() {
  return std::string(std::getenv("KIV_TEST_BIN_DIR")) + "/tests/fakes/kiv_server/kiv_fake_server";
}

// The fake program started with a script file; its port read from the first line.
class FakeServerProgram : public ::testing::Test {
 protected:
  void start(const Json& script) {
    const auto path = dir_.path() / "script.json";
    // The unnamed stream closes at the end of this statement, so the whole script is in the file
    // before the child is started with its path.
    std::ofstream(path) << script.dump();
    process_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{fake_server_binary(), "--script", path.string()});
    const auto line = process_->read_line();
    ASSERT_TRUE(line);
    std::istringstream banner(*line);
    std::string tag;
    std::string url;
    banner >> tag >> url;
    ASSERT_EQ(tag, "KIV_FAKE_SERVER");
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
  }

  // Uses a client of its own for each call, so a test can ask while it still holds another
  // connection open.
  Json control(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    auto reply = client.Get(path.c_str());
    EXPECT_TRUE(reply);
    return Json::parse(reply->body);
  }

  // Declared before process_ and therefore destroyed after it, so the script's folder outlives the
  // child's handle.
  testing::ScopedTempDir dir_;
  std::unique_ptr<testing::ChildProcess> process_;
  int port_ = 0;
};

TEST_F(FakeServerProgram, AnswersFromItsScriptAndRecordsRequests) {
  // The first route that fits answers: /api/profile also matches the prefix /api/ but gets 200
  // from its own route. The second route names no method, so it takes the POST, and /ready fits
  // neither and gets 404.
  start({{"routes",
          {{{"method", "GET"}, {"path", "/api/profile"}, {"body", {{"name", "Ada"}}}},
           {{"pathPrefix", "/api/"}, {"status", 503}, {"body", "down"}, {"contentType", "text/plain"}}}}});
  httplib::Client client("127.0.0.1", port_);
  auto profile = client.Get("/api/profile?x=1", {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->status, 200);
  EXPECT_EQ(Json::parse(profile->body), (Json{{"name", "Ada"}}));
  auto other = client.Post("/api/models", "{}", "application/json");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 503);
  EXPECT_EQ(other->body, "down");
  auto missing = client.Get("/ready");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // The unmatched request is recorded as well, while this control call is not, which makes three.
  // Paths keep their query and header names are looked up in lower case.
  const Json requests = control("/__fake/requests");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["path"], "/api/profile?x=1");
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer t");
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["body"], "{}");

  auto replaced = client.Put("/__fake/script", Json{{"routes", {{{"path", "/ready"}, {"body", "true"}}}}}.dump(),
                             "application/json");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->status, 200);
  EXPECT_EQ(client.Get("/ready")->body, "true");
}

// Calls to one path told apart by their bodies, every time they come: the first route
// whose texts all appear (letters in any case) answers; a body with none falls through.
TEST_F(FakeServerProgram, RoutesByTheTextsABodyHolds) {
  // Order matters here, since a body may fit several routes. An array asks for all its texts, a
  // plain string for just one, and the last route has no condition and catches the rest.
  start({{"routes",
          {{{"path", "/api/responses"}, {"bodyIncludes", Json::array({"function_call_output", "call-2"})}, {"body", "third"}},
           {{"path", "/api/responses"}, {"bodyIncludes", "call-1"}, {"body", "second"}},
           {{"path", "/api/responses"}, {"bodyIncludes", "make the title red"}, {"body", "first"}},
           {{"path", "/api/responses"}, {"body", "other"}}}}});
  httplib::Client client("127.0.0.1", port_);
  const auto answer = [&client](const Json& body) {
    auto reply = client.Post("/api/responses", body.dump(), "application/json");
    return reply ? reply->body : std::string("no reply");
  };
  const Json user = {{"input", {{{"role", "user"}, {"content", "Make the Title red"}}}}};
  const Json loaded = {{"input", {{{"type", "function_call_output"}, {"callId", "call-1"}}}}};
  const Json painted = {{"input", {{{"type", "function_call_output"}, {"callId", "call-2"}}}}};
  // Holds "call-2" but not "function_call_output", so the first route must pass it by.
  const Json named = {{"input", {{{"type", "message"}, {"text", "call-2"}}}}};
  // The second round shows that a route is not used up by answering once.
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    EXPECT_EQ(answer(user), "first");
    EXPECT_EQ(answer(loaded), "second");
    EXPECT_EQ(answer(painted), "third");
  }
  EXPECT_EQ(answer(named), "other");
  EXPECT_EQ(answer({{"input", "hello"}}), "other");
}

// A numbered route's answers carry their number, in the body and in every chunk.
TEST_F(FakeServerProgram, NumbersEachAnswerOfANumberedRoute) {
  // Each numbered route keeps its own count. The loop alternates between two of them, and both
  // give 1 in the first round and 2 in the second; a shared count would give 1 and 2 in the first.
  start({{"routes",
          {{{"path", "/api/auth/email/login"}, {"numbered", true}, {"body", {{"accessToken", "access-{{n}}"}}}},
           {{"path", "/api/responses"}, {"numbered", true}, {"chunks", {"id-{{n}} ", "and {{n}}{{n}}"}}},
           {{"path", "/api/profile"}, {"body", "{{n}}"}}}}});
  httplib::Client client("127.0.0.1", port_);
  for (const std::string number : {"1", "2"}) {
    EXPECT_EQ(Json::parse(client.Post("/api/auth/email/login", "{}", "application/json")->body)["accessToken"],
              "access-" + number);
    EXPECT_EQ(client.Post("/api/responses", "{}", "application/json")->body, "id-" + number + " and " + number + number);
  }
  // Without "numbered" the marker is ordinary text and comes back unchanged.
  EXPECT_EQ(client.Get("/api/profile")->body, "{{n}}");
}

TEST_F(FakeServerProgram, HoldsAStreamAfterItsPiecesAndRecordsTheClientsClose) {
  start({{"routes",
          {{{"path", "/api/responses"},
            {"contentType", "text/event-stream"},
            {"chunks", {"data: {\"n\":1}\n\n"}},
            {"hold", true}}}}});
  // A plain socket lets the test read part of an unfinished answer and choose exactly when the
  // client goes away.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "POST /api/responses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(::write(socket, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string received;
  char buffer[1024];
  // The headers and the piece may arrive in any number of reads, so collect until the piece is
  // there. A read of 0 would mean the server had closed early, and fails the test.
  while (received.find("{\"n\":1}") == std::string::npos) {
    const auto n = ::read(socket, buffer, sizeof buffer);
    ASSERT_GT(n, 0) << received;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  // The body is still open: nothing closes it while the client stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(control("/__fake/closes"), Json::array());
  // In chunked encoding a chunk of length zero ends the body; none may be among the bytes read so
  // far.
  EXPECT_EQ(received.find("\r\n0\r\n"), std::string::npos);

  ::close(socket);
  Json closes;
  // The server notices the close in its own time, so ask up to 200 times with 10 ms pauses. The
  // empty starting value lets the first round run.
  for (int i = 0; i < 200 && closes.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    closes = control("/__fake/closes");
  }
  EXPECT_EQ(closes, (Json{"/api/responses"}));
}

TEST_F(FakeServerProgram, PlaysPresignedUploadsReadInPiecesAndTheScriptedRefusals) {
  start({{"attachments", {{"pieceBytes", 1'048'576}, {"pieceGapMs", 1}}}});
  httplib::Client client("127.0.0.1", port_);
  auto presign = client.Post("/api/attachments/presign", "{}", "application/json");
  ASSERT_TRUE(presign);
  ASSERT_EQ(presign->status, 200);
  const Json target = Json::parse(presign->body);
  EXPECT_EQ(target["attachmentId"], "att-1");
  const std::string url = target["upload"]["url"];
  const std::string storage_path = url.substr(url.find('/', std::string("http://").size()));
  EXPECT_EQ(storage_path, "/storage/att-1");
  // Two and a half pieces: 2,621,440 is 1,048,576 twice plus 524,288, so the record must also show
  // a shorter last piece.
  const std::string body(2'621'440, 'k');
  auto stored = client.Put(storage_path.c_str(), body, "image/png");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  auto completed = client.Post("/api/attachments/att-1/complete", R"({"sizeBytes":2621440})", "application/json");
  ASSERT_TRUE(completed);
  EXPECT_EQ(Json::parse(completed->body)["id"], "att-1");
  const Json requests = control("/__fake/requests");
  // Presign, upload and completion, in that order, so index 1 is the upload.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1]["bodySize"], body.size());
  EXPECT_EQ(requests[1]["pieces"], (Json{1'048'576, 1'048'576, 524'288}));

  // Puts a new script in place before each request, so one refusal does not carry over into the
  // next. Only a status is scripted; the error code in the body comes from the server.
  const auto refused = [&](const Json& attachments, const char* path) {
    auto replaced = client.Put("/__fake/script", Json{{"attachments", attachments}}.dump(), "application/json");
    EXPECT_EQ(replaced->status, 200);
    auto reply = client.Post(path, "{}", "application/json");
    return std::pair{reply->status, Json::parse(reply->body)["error"]["code"]};
  };
  EXPECT_EQ(refused({{"presignStatus", 501}}, "/api/attachments/presign"), (std::pair{501, Json("not_implemented")}));
  // uploadStatus is tried on a direct POST to /api/attachments, not on the storage path used
  // above.
  EXPECT_EQ(refused({{"uploadStatus", 413}}, "/api/attachments"), (std::pair{413, Json("file_too_large")}));
}

}  // namespace
}  // namespace kiv
