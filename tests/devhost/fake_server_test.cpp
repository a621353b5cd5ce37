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

std::string fake_server_binary() {
  return std::string(std::getenv("KIV_TEST_BIN_DIR")) + "/tests/fakes/kiv_server/kiv_fake_server";
}

// The fake program started with a script file; its port read from the first line.
class FakeServerProgram : public ::testing::Test {
 protected:
  void start(const Json& script) {
    const auto path = dir_.path() / "script.json";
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

  Json control(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    auto reply = client.Get(path.c_str());
    EXPECT_TRUE(reply);
    return Json::parse(reply->body);
  }

  testing::ScopedTempDir dir_;
  std::unique_ptr<testing::ChildProcess> process_;
  int port_ = 0;
};

TEST_F(FakeServerProgram, AnswersFromItsScriptAndRecordsRequests) {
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

TEST_F(FakeServerProgram, HoldsAStreamAfterItsPiecesAndRecordsTheClientsClose) {
  start({{"routes",
          {{{"path", "/api/responses"},
            {"contentType", "text/event-stream"},
            {"chunks", {"data: {\"n\":1}\n\n"}},
            {"hold", true}}}}});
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
  while (received.find("{\"n\":1}") == std::string::npos) {
    const auto n = ::read(socket, buffer, sizeof buffer);
    ASSERT_GT(n, 0) << received;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  // The body is still open: nothing closes it while the client stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(control("/__fake/closes"), Json::array());
  EXPECT_EQ(received.find("\r\n0\r\n"), std::string::npos);

  ::close(socket);
  Json closes;
  for (int i = 0; i < 200 && closes.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    closes = control("/__fake/closes");
  }
  EXPECT_EQ(closes, (Json{"/api/responses"}));
}

}  // namespace
}  // namespace kiv
