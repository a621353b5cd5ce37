#include "backend/backend_request.hpp"

#include <gtest/gtest.h>

#include "backend/backend_test_config.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::FakeBackend;
using testing::ScriptedReply;
using testing::signed_in_config;

std::string code_of(const BackendReply& reply) {
  if (reply.has_value()) return "ok";
  return Json::parse(reply.error())["code"].get<std::string>();
}

BackendClient client_for(const std::string& base_url, BackendClientOptions options = {}) {
  auto client = build_backend_client(signed_in_config(base_url), options);
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

struct DecodeCase {
  std::string name;
  ScriptedReply reply;
  std::string expected;  // JSON text of the value, or the failure code
};

TEST(BackendRequest, ReplyDecodingTable) {
  const std::vector<DecodeCase> cases = {
      {"empty 200", {.status = 200, .body = ""}, "null"},
      {"blank 204 as event stream", {.status = 204, .body = "", .content_type = "text/event-stream"}, "null"},
      {"blank 200 as event stream", {.status = 200, .body = " \n ", .content_type = "text/event-stream"}, "null"},
      {"JSON with blanks", {.status = 201, .body = " {\"a\":[1,2.5]}\n"}, R"({"a":[1,2.5]})"},
      {"plain word", {.status = 200, .body = "hello", .content_type = "text/plain"}, "invalid_response"},
      {"JSON followed by more", {.status = 200, .body = "{} {}"}, "invalid_response"},
      {"capitals and charset",
       {.status = 200, .body = "data: {\"responseId\":\"r\"}\n\n", .content_type = "Text/Event-Stream; charset=utf-8"},
       R"({"conversationId":null,"events":[{"responseId":"r"}],"id":"r","responseId":"r","runId":null,)"
       R"("sequence":null,"status":null})"},
      {"stream recognised by its body",
       {.status = 200, .body = "  data: 1\n\ndata: [DONE]\n\n", .content_type = "text/plain"},
       R"({"conversationId":null,"events":[1],"id":null,"responseId":null,"runId":null,"sequence":null,"status":null})"},
      {"stream block not JSON",
       {.status = 200, .body = "data: {\n\n", .content_type = "text/event-stream"},
       "invalid_response"},
      {"404 with HTML", {.status = 404, .body = "<html/>", .content_type = "text/html"}, "not_found"},
  };
  FakeBackend server;
  const auto client = client_for(server.base_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_script([&](const auto&) { return c.reply; });
    const auto reply = backend_get(client, "/api/x");
    EXPECT_EQ(reply.has_value() ? reply->dump() : code_of(reply), c.expected);
  }
}

TEST(BackendRequest, ContentTypeWithUnprintableByteIsIgnored) {
  // The body is an event stream but its content type is unreadable and the text does not
  // begin with a field, so it is read as JSON.
  FakeBackend server(
      [](const auto&) { return ScriptedReply{.status = 200, .body = "[1]", .content_type = "text/event-stream\x01"}; });
  const auto reply = backend_get(client_for(server.base_url()), "/api/x");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->dump(), "[1]");
}

TEST(BackendRequest, LoginRequiredExceptForPublicGet) {
  FakeBackend server;
  const auto client = build_backend_client(signed_in_config(server.base_url(), std::nullopt)).value();
  const auto refused = backend_get(client, "/api/profile");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), R"({"code":"auth_required","marker":"kiv_backend_command_error_v1",)"
                             R"("message":"Kiv login is required before calling Kiv-Server product APIs.",)"
                             R"("retryable":false,"status":401})");
  EXPECT_EQ(code_of(backend_post_json(client, "/api/x", Json::object())), "auth_required");
  EXPECT_EQ(code_of(backend_patch_json(client, "/api/x", Json::object())), "auth_required");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(backend_get_public(client, "/api/ready").has_value());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(BackendRequest, MethodsBodiesAndPathAsSent) {
  FakeBackend server;
  const auto client = client_for(server.base_url() + "/api/");
  ASSERT_TRUE(backend_post_json(client, "/profile?x=1", Json{{"b", 1}, {"a", "\xC3\xBC"}}).has_value());
  ASSERT_TRUE(backend_patch_json(client, "/profile", Json{{"z", nullptr}}).has_value());
  const auto requests = server.requests();
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/profile?x=1");
  EXPECT_EQ(requests[0].body, "{\"a\":\"\xC3\xBC\",\"b\":1}");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].body, R"({"z":null})");
}

TEST(BackendRequest, TimeLimits) {
  const BackendClientOptions fast{.connect_timeout = std::chrono::milliseconds(300),
                                  .request_timeout = std::chrono::milliseconds(400)};
  {
    SCOPED_TRACE("accepted but never answered");
    FakeBackend server([](const auto&) { return ScriptedReply{.never_answer = true}; });
    EXPECT_EQ(code_of(backend_get(client_for(server.base_url(), fast), "/api/x")), "request_timeout");
  }
  {
    SCOPED_TRACE("head sent, body stalled");
    FakeBackend server([](const auto&) { return ScriptedReply{.body = "{\"a\":", .stall_body = true}; });
    EXPECT_EQ(code_of(backend_get(client_for(server.base_url(), fast), "/api/x")), "response_timeout");
  }
  {
    SCOPED_TRACE("error status whose body stalls");
    FakeBackend server([](const auto&) { return ScriptedReply{.status = 404, .stall_body = true}; });
    EXPECT_EQ(code_of(backend_get(client_for(server.base_url(), fast), "/api/x")), "response_timeout");
  }
  {
    SCOPED_TRACE("connection never accepted");
    testing::UnacceptingListener listener;
    const BackendClientOptions slow_request{.connect_timeout = std::chrono::milliseconds(300)};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(code_of(backend_get(client_for(listener.base_url(), slow_request), "/api/x")), "connect_timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  {
    SCOPED_TRACE("nothing listening");
    EXPECT_EQ(code_of(backend_get(client_for("http://127.0.0.1:1", fast), "/api/x")), "network_error");
  }
  {
    SCOPED_TRACE("a slow but steady body within the limit");
    FakeBackend server([](const auto&) {
      return ScriptedReply{.chunks = {"[1,", "2,", "3]"}, .chunk_gap = std::chrono::milliseconds(50)};
    });
    const auto reply = backend_get(client_for(server.base_url(), fast), "/api/x");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->dump(), "[1,2,3]");
  }
}

TEST(BackendRequest, HttpsWithTheClientsCertificateAuthority) {
  const testing::ScopedTempDir dir;
  const auto certificate = testing::make_test_certificate(dir.path());
  FakeBackend server([](const auto&) { return ScriptedReply{.body = R"({"secure":true})"}; }, &certificate);
  const auto untrusted = backend_get(client_for(server.base_url()), "/api/x");
  EXPECT_EQ(code_of(untrusted), "network_error");
  const auto reply = backend_get(client_for(server.base_url(), {.ca_file = certificate.certificate}), "/api/x");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ((*reply)["secure"], true);
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer access-1");
}

}  // namespace
}  // namespace kiv
