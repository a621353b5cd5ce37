#include <gtest/gtest.h>

#include "backend/attachment_upload_bodies.hpp"
#include "backend/backend_test_config.hpp"
#include "backend/desktop_handoff.hpp"
#include "backend/email_sign_in.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "backend/profile_avatar.hpp"

namespace kiv {
namespace {

using testing::FakeBackend;
using testing::ScriptedReply;
using testing::signed_in_config;

std::string error_text(const BackendReply& reply) { return reply.has_value() ? "ok" : reply.error(); }
std::string code_of(const BackendReply& reply) {
  return reply.has_value() ? "ok" : Json::parse(reply.error())["code"].get<std::string>();
}

TEST(EmailSignIn, BodiesAndHeadersAsSent) {
  FakeBackend server([](const auto&) { return ScriptedReply{.body = R"({"accessToken":"a"})"}; });
  auto config = signed_in_config(server.base_url(), std::nullopt);
  config.installationId = "  install-9 ";
  config.refreshToken = "from-config";
  const AuthEmailRequest with_name{"e@x", "p w", "Ann", std::nullopt};
  const AuthEmailRequest with_installation{"e@x", "pw", std::nullopt, ""};

  EXPECT_EQ(backend_auth_email_register(config, with_name), (Json{{"accessToken", "a"}}));
  EXPECT_TRUE(backend_auth_email_register(config, with_installation).has_value());
  EXPECT_TRUE(backend_auth_email_login(config, with_name).has_value());
  EXPECT_TRUE(backend_auth_logout(config, {"given"}).has_value());
  EXPECT_TRUE(backend_auth_logout(config, {std::nullopt}).has_value());
  config.refreshToken.reset();
  EXPECT_TRUE(backend_auth_logout(config, {std::nullopt}).has_value());

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/api/auth/email/register",
       R"({"displayName":"Ann","email":"e@x","installationId":"install-9","password":"p w"})"},
      {"/api/auth/email/register", R"({"displayName":null,"email":"e@x","installationId":"","password":"pw"})"},
      {"/api/auth/email/login", R"({"email":"e@x","installationId":"install-9","password":"p w"})"},
      {"/api/auth/logout", R"({"refreshToken":"given"})"},
      {"/api/auth/logout", R"({"refreshToken":"from-config"})"},
      {"/api/auth/logout", R"({"refreshToken":null})"},
  };
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].second);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].path, expected[i].first);
    EXPECT_EQ(requests[i].body, expected[i].second);
    EXPECT_EQ(requests[i].header("x-kiv-installation-id"), "install-9");
    EXPECT_FALSE(requests[i].header("Authorization").has_value());
  }
}

TEST(EmailSignIn, MeNeedsALoginAndEmptyRepliesAreNull) {
  FakeBackend server([](const auto&) { return ScriptedReply{.status = 204}; });
  EXPECT_EQ(code_of(backend_auth_me(signed_in_config(server.base_url(), " "))), "auth_required");
  auto no_installation = signed_in_config(server.base_url());
  no_installation.installationId = " ";
  EXPECT_EQ(code_of(backend_auth_email_login(no_installation, {"e", "p", std::nullopt, "given"})),
            "invalid_configuration");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(backend_auth_me(signed_in_config(server.base_url())), Json(nullptr));
  EXPECT_EQ(server.requests().at(0).path, "/api/auth/me");
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer access-1");
}

DesktopBreloStartRequest start_request() {
  return {std::string(kDesktopBreloClient),
          "challenge",
          "S256",
          "0.10.0",
          "linux",
          std::nullopt,
          std::nullopt,
          std::nullopt};
}

TEST(DesktopHandoff, StartChecksInOrder) {
  struct Case {
    std::string name;
    std::function<void(DesktopBreloStartRequest&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"wrong client, bad settings", [](auto& r) { r.client = "other"; }, "Unsupported Brelo desktop auth client."},
      {"method in lower case", [](auto& r) { r.handoffChallengeMethod = "s256"; },
       "Brelo desktop auth requires an S256 handoff challenge."},
      {"blank challenge", [](auto& r) { r.handoffChallenge = " "; },
       "Brelo desktop auth requires an S256 handoff challenge."},
      {"blank platform", [](auto& r) { r.platform = "\t"; },
       "Brelo desktop auth requires app version and platform metadata."},
      {"intent in capitals", [](auto& r) { r.intent = "Login"; }, "Unsupported Brelo desktop auth intent."},
      {"intent with a blank", [](auto& r) { r.intent = "login "; }, "Unsupported Brelo desktop auth intent."},
      {"register with both flags",
       [](auto& r) {
         r.intent = "register";
         r.passwordRecovery = true;
         r.claimExistingKivProfile = true;
       },
       "Brelo password recovery requires login intent."},
      {"claim during recovery",
       [](auto& r) {
         r.passwordRecovery = true;
         r.claimExistingKivProfile = true;
       },
       "A Kiv profile claim requires an ordinary Brelo login."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = start_request();
    c.change(request);
    EXPECT_EQ(error_text(backend_desktop_brelo_start(signed_in_config("ftp://bad"), request)), c.expected);
  }
}

TEST(DesktopHandoff, StartBodiesAsSent) {
  FakeBackend server;
  const auto config = signed_in_config(server.base_url(), std::nullopt);
  auto recovery = start_request();
  recovery.client = " " + recovery.client + " ";
  recovery.passwordRecovery = true;
  recovery.claimExistingKivProfile = false;
  auto claim = start_request();
  claim.intent = "login";
  claim.claimExistingKivProfile = true;
  ASSERT_TRUE(backend_desktop_brelo_start(config, recovery).has_value());
  ASSERT_TRUE(backend_desktop_brelo_start(config, claim).has_value());
  const auto requests = server.requests();
  EXPECT_EQ(requests[0].path, "/api/auth/desktop/brelo/start");
  EXPECT_EQ(
      requests[0].body,
      R"({"appVersion":"0.10.0","client":" kiv-desktop-brelo ","handoffChallenge":"challenge",)"
      R"("handoffChallengeMethod":"S256","installationId":"install-1","passwordRecovery":true,"platform":"linux"})");
  EXPECT_EQ(requests[1].body,
            R"({"appVersion":"0.10.0","claimExistingKivProfile":true,"client":"kiv-desktop-brelo",)"
            R"("handoffChallenge":"challenge","handoffChallengeMethod":"S256","installationId":"install-1",)"
            R"("intent":"login","platform":"linux"})");
  EXPECT_FALSE(requests[0].header("x-kiv-handoff-verifier").has_value());
}

TEST(DesktopHandoff, SessionAndExchangeCarryTheVerifier) {
  FakeBackend server;
  const auto config = signed_in_config(server.base_url(), std::nullopt);
  EXPECT_EQ(error_text(backend_desktop_brelo_session(config, " ", " ")), "Brelo sign-in session id is empty.");
  EXPECT_EQ(error_text(backend_desktop_brelo_session(config, "s", "")), "Brelo sign-in handoff verifier is empty.");
  EXPECT_EQ(error_text(backend_desktop_brelo_session(config, "s", "a\nb")),
            "Brelo sign-in handoff verifier is invalid.");
  EXPECT_EQ(error_text(backend_desktop_brelo_exchange(config, {"s", " ", "x"}, "\n")),
            "Brelo sign-in exchange request is incomplete.");
  EXPECT_EQ(error_text(backend_desktop_brelo_exchange(config, {"s", "t", "x"}, "v\x7f")),
            "Brelo sign-in handoff verifier is invalid.");
  EXPECT_TRUE(server.requests().empty());

  ASSERT_TRUE(backend_desktop_brelo_session(config, " a/b c ", "  v\t1  ").has_value());
  ASSERT_TRUE(backend_desktop_brelo_exchange(config, {" s", "t ", "x"}, " v2 ").has_value());
  const auto requests = server.requests();
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/auth/desktop/brelo/sessions/a%2Fb%20c");
  EXPECT_EQ(requests[0].header("x-kiv-handoff-verifier"), "v\t1");
  EXPECT_EQ(requests[1].path, "/api/auth/desktop/brelo/exchange");
  EXPECT_EQ(requests[1].body, R"({"exchangeRequestId":"x","sessionId":" s","ticket":"t "})");
  EXPECT_EQ(requests[1].header("x-kiv-handoff-verifier"), "v2");
  EXPECT_EQ(requests[1].body.find("v2"), std::string::npos);
}

ProfileAvatarUploadRequest avatar(std::string filename, std::optional<std::string> mime, std::string bytes) {
  return {std::move(filename), std::move(mime), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

TEST(ProfileAvatar, ChecksInOrder) {
  const auto signed_in = signed_in_config("https://h.example");
  const auto signed_out = signed_in_config("https://h.example", std::nullopt);
  const std::vector<std::tuple<std::string, BackendCommandConfig, ProfileAvatarUploadRequest, std::string>> cases = {
      {"settings first", signed_in_config("ftp://x"), avatar("a.png", "image/png", ""), "invalid_configuration"},
      {"name of dots", signed_in, avatar(" .. ", "image/png", "x"), "avatar filename is empty"},
      {"image before type", signed_in, avatar("a.png", "text/plain", ""), "avatar image is empty"},
      {"no type", signed_in, avatar("a.png", std::nullopt, "x"), "avatar upload requires an image mime type"},
      {"capital I", signed_in, avatar("a.png", "Image/png", "x"), "avatar upload requires an image mime type"},
      {"type without subtype", signed_in, avatar("a.png", "image/", "x"),
       "invalid avatar mime type: missing subtype at position 6"},
      {"input faults before the login", signed_out, avatar("a.png", "image/png", ""), "avatar image is empty"},
      {"login last", signed_out, avatar("a.png", "image/png", "x"), "auth_required"},
  };
  for (const auto& [name, config, request, expected] : cases) {
    SCOPED_TRACE(name);
    const auto reply = backend_upload_profile_avatar(config, request);
    ASSERT_FALSE(reply.has_value());
    const bool envelope = reply.error().starts_with("{");
    EXPECT_EQ(envelope ? code_of(reply) : reply.error(), expected);
  }
}

TEST(ProfileAvatar, MultipartPartAndLongerLimit) {
  FakeBackend server([](const auto&) {
    return ScriptedReply{.body = R"({"avatarUrl":"u"})", .delay = std::chrono::milliseconds(300)};
  });
  const BackendClientOptions options{.request_timeout = std::chrono::milliseconds(100),
                                     .avatar_upload_timeout = std::chrono::seconds(5)};
  const std::string bytes("\x89PNG\0\x01", 6);
  const auto reply = backend_upload_profile_avatar(signed_in_config(server.base_url()),
                                                   avatar(" me/you:1.png ", "  image/png ", bytes), options);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ((*reply)["avatarUrl"], "u");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/api/profile/avatar");
  ASSERT_EQ(request.files.count("file"), 1u);
  const auto& part = request.files.find("file")->second;
  EXPECT_EQ(part.filename, "me_you_1.png");
  EXPECT_EQ(part.content_type, "image/png");
  EXPECT_EQ(part.content, bytes);
  EXPECT_EQ(request.header("Authorization"), "Bearer access-1");
}

TEST(AttachmentUploadBodies, KeysAndDefaults) {
  BackendAttachmentDirectUploadRequest request{"/tmp/a", "a.png", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(attachment_presign_body(request, "a.png", std::nullopt, 18446744073709551615ull, "ab").dump(),
            R"({"filename":"a.png","kind":null,"mimeType":null,"purpose":"responses_input","sha256":"ab",)"
            R"("sizeBytes":18446744073709551615})");
  request.purpose = " ";
  request.kind = "image";
  EXPECT_EQ(attachment_presign_body(request, "a.png", "image/png", 3, "ab").dump(),
            R"({"filename":"a.png","kind":"image","mimeType":"image/png","purpose":" ","sha256":"ab","sizeBytes":3})");
  EXPECT_EQ(attachment_digest_record(3, "ab", std::nullopt).dump(), R"({"mimeType":null,"sha256":"ab","sizeBytes":3})");
}

}  // namespace
}  // namespace kiv
