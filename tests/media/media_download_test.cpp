// The agent's media download: which addresses are fetched, the byte cap with and without
// a declared length, which replies count as the file, and a body that never ends.
#include <gtest/gtest.h>

#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "media/media_download.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::FakeBackend;
using testing::RecordedRequest;
using testing::ScriptedReply;

// Small enough to send bodies of exactly the cap (1000 bytes) and one byte more (1001) in every
// run.
constexpr std::uint64_t kCap = 1000;

// Scripts the server for all tests in this file: the path alone selects the reply. Lines that
// assign a whole `{...}` replace the reply, so the content type set above holds just for paths
// that change a single field.
ScriptedReply file_reply(const RecordedRequest& request) {
  const std::string& path = request.path;
  ScriptedReply reply;
  reply.content_type = "application/octet-stream";
  if (path == "/exact") reply.filler_bytes = kCap;
  if (path == "/exact-chunked") reply = {.filler_bytes = kCap, .chunked = true};
  if (path == "/over") reply.filler_bytes = kCap + 1;
  if (path == "/over-chunked") reply = {.filler_bytes = kCap + 1, .chunked = true};
  // The body is only five bytes long, so nothing but the declared length of 1001 can exceed the
  // cap.
  if (path == "/declared-over") reply = {.body = "short", .declared_length = kCap + 1};
  if (path == "/empty") reply.body = "";
  if (path == "/missing") reply = {.status = 404, .body = "gone"};
  if (path == "/busy") reply = {.status = 503, .body = "busy"};
  if (path == "/moved") reply = {.status = 302, .body = "", .headers = {{"Location", "/exact"}}};
  // Sends a first piece and then stalls, so the client already holds part of a body when its time
  // runs out.
  if (path == "/stall") reply = {.body = "", .chunks = {"part"}, .stall_body = true};
  if (path == "/text") reply.body = "hello";
  return reply;
}

TEST(MediaDownload, RefusesAddressesBeforeAnyTraffic) {
  FakeBackend server(file_reply);
  const std::string port = std::to_string(server.port());
  const std::string refused[] = {
      "http://127.0.0.2:" + port + "/text", "http://[::1]:" + port + "/text", "http://10.0.0.1:" + port + "/text",
      "ftp://127.0.0.1:" + port + "/text",  "/text",                           "text",
      "",                                   "http://127.0.0.1\\@example.com/", "file:///etc/passwd",
      "http://localhost.:" + port + "/text", "http://user@10.0.0.1:" + port + "/text",
  };
  for (const auto& url : refused) EXPECT_EQ(download_media(url, kCap).error(), kInvalidMediaUrl) << url;
  // Has to come before the accepted addresses, whose requests the same server records.
  EXPECT_TRUE(server.requests().empty());
  // These are all spellings of the one permitted local host: scheme and host ignore case, and
  // `127.1` and `0x7f.0.0.1` both mean 127.0.0.1.
  for (const auto& url : {"http://127.0.0.1:" + port + "/text", "http://localhost:" + port + "/text",
                          "HTTP://LOCALHOST:" + port + "/text", "http://127.1:" + port + "/text",
                          "http://0x7f.0.0.1:" + port + "/text"}) {
    EXPECT_EQ(download_media(url, kCap).value_or("failed"), "hello") << url;
  }
}

TEST(MediaDownload, HttpsToAnyHostWithTheTestAuthority) {
  testing::ScopedTempDir dir;
  const auto certificate = testing::make_test_certificate(dir.path());
  FakeBackend server(file_reply, &certificate);
  const MediaFetchLimits limits{.ca_file = certificate.certificate};
  EXPECT_EQ(download_media(server.base_url() + "/text", kCap, limits).value_or("failed"), "hello");
  // Without trusting the test authority the TLS handshake fails.
  EXPECT_EQ(download_media(server.base_url() + "/text", kCap).error(), kMediaDownloadFailed);
}

// A body of exactly the cap passes and one byte more fails, whether its length is declared or it
// comes in chunks. An empty body is a valid file, while 302, 404 and 503 are failures even though
// they carry a reply.
TEST(MediaDownload, CapAndReplyRules) {
  FakeBackend server(file_reply);
  const struct {
    std::string path;
    std::string expected;  // the body, or the failure text
  } cases[] = {
      {"/exact", std::string(kCap, '\0')},
      {"/exact-chunked", std::string(kCap, '\0')},
      {"/over", std::string(kMediaDownloadTooLarge)},
      {"/over-chunked", std::string(kMediaDownloadTooLarge)},
      {"/declared-over", std::string(kMediaDownloadTooLarge)},
      {"/empty", ""},
      {"/missing", std::string(kMediaDownloadFailed)},
      {"/busy", std::string(kMediaDownloadFailed)},
      {"/moved", std::string(kMediaDownloadFailed)},  // a redirect page is no file
  };
  for (const auto& c : cases) {
    const auto got = download_media(server.base_url() + c.path, kCap);
    EXPECT_EQ(got ? *got : got.error(), c.expected) << c.path;
  }
  // The table asks for `/exact` once itself. Following the redirect from `/moved` would make it
  // two, and the exact comparison leaves `/exact-chunked` out of the count.
  std::size_t exact_requests = 0;
  for (const auto& request : server.requests()) exact_requests += request.path == "/exact" ? 1 : 0;
  EXPECT_EQ(exact_requests, 1u) << "the redirect was followed";
}

// The 300 ms cover the whole transfer. The piece that had already arrived is dropped, and the
// caller gets the general failure instead of a partial file.
TEST(MediaDownload, AStalledBodyFailsAtTheTotalTimeout) {
  FakeBackend server(file_reply);
  const MediaFetchLimits limits{.total_timeout = std::chrono::milliseconds(300)};
  EXPECT_EQ(download_media(server.base_url() + "/stall", kCap, limits).error(), kMediaDownloadFailed);
  // A server that never answers fails the same way.
  FakeBackend silent([](const RecordedRequest&) { return ScriptedReply{.never_answer = true}; });
  EXPECT_EQ(download_media(silent.base_url() + "/x", kCap, limits).error(), kMediaDownloadFailed);
}

}  // namespace
}  // namespace kiv
